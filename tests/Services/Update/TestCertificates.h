/*
 * Generates two P-256 keys, issues a self-signed authority certificate with the first and has that
 * authority sign a certificate for the second. The authority's certificate is also written to a
 * temporary folder, for a client that loads its trusted authorities from a file. The object owns
 * the keys, the certificates and the folder, so it has to outlive each use of the file's path.
 */
#pragma once

// A certificate authority and a server certificate for 127.0.0.1 and localhost, made afresh for
// each test, so that the HTTP transport checks a loopback HTTPS server as it checks a real one.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <stdexcept>

class TestCertificates {
public:
    TestCertificates()
        : m_authorityKey(EVP_EC_gen("P-256"))
        , m_serverKey(EVP_EC_gen("P-256"))
    {
        if (!m_authorityKey || !m_serverKey || !m_folder.isValid())
            throw std::runtime_error("no test keys");
        // The authority comes first: the server's certificate takes its issuer name and its
        // authority key identifier from it.
        m_authority = makeCertificate(m_authorityKey, "Dictane Test CA", nullptr,
            { { NID_basic_constraints, "critical,CA:TRUE" },
                { NID_key_usage, "critical,keyCertSign,cRLSign" }, { NID_subject_key_identifier, "hash" } });
        // The alternative names cover the address and the host name, so a client may connect by
        // either one. "keyid" copies the subject key identifier that the authority was given
        // above.
        m_server = makeCertificate(m_serverKey, "127.0.0.1", m_authority,
            { { NID_basic_constraints, "critical,CA:FALSE" }, { NID_key_usage, "critical,digitalSignature" },
                { NID_ext_key_usage, "serverAuth" }, { NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost" },
                { NID_subject_key_identifier, "hash" }, { NID_authority_key_identifier, "keyid" } });
        BIO *file = BIO_new_file(QFile::encodeName(authorityFile()).constData(), "w");
        if (!file || PEM_write_bio_X509(file, m_authority) != 1)
            throw std::runtime_error("cannot write the test CA");
        // Freeing the BIO also closes the file, so the PEM text is complete before anyone opens
        // it.
        BIO_free(file);
    }
    ~TestCertificates()
    {
        // OpenSSL counts references: these calls give up this object's own, and a server that
        // still holds one keeps its certificate and key.
        X509_free(m_server);
        X509_free(m_authority);
        EVP_PKEY_free(m_serverKey);
        EVP_PKEY_free(m_authorityKey);
    }
    // A copy would hold the same raw pointers and free them a second time.
    TestCertificates(const TestCertificates &) = delete;
    TestCertificates &operator=(const TestCertificates &) = delete;

    /// The CA's certificate as a PEM file, for the transport's test-only setter.
    QString authorityFile() const { return QDir(m_folder.path()).filePath(QStringLiteral("ca.pem")); }
    /// For httplib::SSLServer, which takes its own references.
    X509 *serverCertificate() const { return m_server; }
    EVP_PKEY *serverKey() const { return m_serverKey; }

private:
    struct Extension {
        int nid;
        const char *value;
    };

    // Without an issuer the certificate names itself as issuer and is signed with `key`; with one,
    // m_authorityKey signs. The caller owns the result.
    X509 *makeCertificate(
        EVP_PKEY *key, const char *commonName, X509 *issuer, std::initializer_list<Extension> extensions)
    {
        X509 *certificate = X509_new();
        // X.509 counts versions from zero, so 2 means version 3, the first that can carry
        // extensions.
        X509_set_version(certificate, 2);
        // Serial numbers must differ within one issuer: the authority gets 1, the server 2.
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), ++m_serial);
        X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 7 * 24 * 3600);
        X509_set_pubkey(certificate, key);
        X509_NAME *name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(
            name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName), -1, -1, 0);
        X509_set_issuer_name(certificate, issuer ? X509_get_subject_name(issuer) : name);
        X509V3_CTX context;
        // The context tells "hash" and "keyid" whose keys to look at, so the public key must
        // already be set at this point.
        X509V3_set_ctx(&context, issuer ? issuer : certificate, certificate, nullptr, nullptr, 0);
        for (const Extension &extension : extensions) {
            X509_EXTENSION *made = X509V3_EXT_conf_nid(nullptr, &context, extension.nid, extension.value);
            if (!made)
                throw std::runtime_error("bad certificate extension");
            // The certificate takes a copy, which is why the extension is freed here as well.
            X509_add_ext(certificate, made, -1);
            X509_EXTENSION_free(made);
        }
        // Signing comes last because the signature covers all the fields and extensions set above.
        if (X509_sign(certificate, issuer ? m_authorityKey : key, EVP_sha256()) == 0)
            throw std::runtime_error("cannot sign the test certificate");
        return certificate;
    }

    QTemporaryDir m_folder;
    EVP_PKEY *m_authorityKey;
    EVP_PKEY *m_serverKey;
    X509 *m_authority = nullptr;
    X509 *m_server = nullptr;
    long m_serial = 0;
};
