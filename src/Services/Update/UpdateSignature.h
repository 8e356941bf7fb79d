#pragma once

#include "Services/Update/SignedListing.h"

#include <QByteArray>
#include <QString>

/// The signature of an install folder: whoever holds the secret key vouches for every entry in it,
/// for its permissions and for the folder's own.
///
/// The file SIGNATURE at the folder's top holds the Ed25519 signature (libsodium, detached) of the
/// folder's listing (see SignedListing) in Base64 on its first line, and that listing after it. A
/// folder checks out only when the listing carries a valid signature of the key and equals the
/// listing computed afresh, and the folder itself is 0755: a file added, missing, changed or with
/// other permissions fails the check. An update archive carries SIGNATURE as its first file, so
/// that the listing is checked before anything else is unpacked (see UpdateArchive).
///
/// Folders holding anything else (devices, pipes, sockets), a name with a control character or
/// invalid UTF-8, or a link that does not lead to an existing place inside the folder through
/// folders only are refused. Safe on any thread.
class UpdateSignature {
public:
    UpdateSignature() = delete;

    /// "SIGNATURE"
    static QString fileName();
    /// The largest SIGNATURE that is read.
    static constexpr qint64 largestSignatureFile = 16 * 1024 * 1024;

    struct KeyPair {
        QByteArray publicKey; ///< 32 bytes
        QByteArray secretKey; ///< 64 bytes (libsodium's seed and public key)
    };
    static KeyPair generateKeyPair();

    /// A key from its Base64 text; empty when the text is no key of that size.
    static QByteArray decodePublicKey(const QString &base64);
    static QByteArray decodeSecretKey(const QByteArray &base64);

    /// The folder's listing with the permissions its entries have now. Throws UpdateError
    /// (extractFailed) when the folder holds something that is refused, or cannot be read.
    static QByteArray listing(const QString &folder);

    /// Gives the folder and everything in it the fixed permissions (see SignedListing) and writes
    /// SIGNATURE into it, replacing an older one. Throws UpdateError (extractFailed) as listing()
    /// does, or a UserFacingError when the key is invalid or a file cannot be written.
    static void sign(const QString &folder, const QByteArray &secretKey);

    /// The content of a SIGNATURE file that signs `listing` (which is taken as it is).
    static QByteArray signatureFile(const QByteArray &listing, const QByteArray &secretKey);

    /// The listing in the content of a SIGNATURE file, once its signature was found valid for
    /// `publicKey`. Throws UpdateError (signatureInvalid) when it is not, (extractFailed) when
    /// the signed listing is malformed (see SignedListing::parse()).
    static SignedListing readSigned(const QByteArray &signatureFile, const QByteArray &publicKey);

    /// Throws UpdateError (signatureInvalid) unless the folder carries a valid signature of
    /// `publicKey` and matches it; UpdateError (extractFailed) as listing() does.
    static void verify(const QString &folder, const QByteArray &publicKey);
};
