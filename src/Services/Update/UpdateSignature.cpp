#include "Services/Update/UpdateSignature.h"

#include "Services/Update/FolderEntries.h"
#include "Services/Update/UpdateError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sodium.h>

namespace {

void ensureSodium()
{
    if (sodium_init() < 0)
        throw UserFacingError(QStringLiteral("Die Signaturprüfung konnte nicht gestartet werden."));
}

QByteArray hashOfFile(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        throw UpdateError(UpdateError::Kind::extractFailed, QStringLiteral("cannot read %1").arg(path));
    return hash.result().toHex();
}

} // namespace

QString UpdateSignature::fileName()
{
    return QStringLiteral("SIGNATURE");
}

UpdateSignature::KeyPair UpdateSignature::generateKeyPair()
{
    ensureSodium();
    KeyPair pair;
    pair.publicKey.resize(crypto_sign_PUBLICKEYBYTES);
    pair.secretKey.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(reinterpret_cast<unsigned char *>(pair.publicKey.data()),
        reinterpret_cast<unsigned char *>(pair.secretKey.data()));
    return pair;
}

QByteArray UpdateSignature::decodePublicKey(const QString &base64)
{
    const auto decoded = QByteArray::fromBase64Encoding(
        base64.trimmed().toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() == crypto_sign_PUBLICKEYBYTES ? decoded.decoded : QByteArray();
}

QByteArray UpdateSignature::decodeSecretKey(const QByteArray &base64)
{
    const auto decoded = QByteArray::fromBase64Encoding(
        base64.trimmed(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() == crypto_sign_SECRETKEYBYTES ? decoded.decoded : QByteArray();
}

QByteArray UpdateSignature::listing(const QString &folder)
{
    QByteArray text;
    for (const FolderEntry &entry : folderEntries(folder)) {
        if (entry.name == fileName().toUtf8())
            continue;
        const QByteArray permissions = QByteArray::number(entry.permissions, 8).rightJustified(4, '0');
        switch (entry.kind) {
        case FolderEntry::Kind::file:
            text += "f " + permissions + ' ' + hashOfFile(entry.path);
            break;
        case FolderEntry::Kind::folder:
            text += "d " + permissions + " -";
            break;
        case FolderEntry::Kind::link:
            text += "l " + permissions + ' '
                + QCryptographicHash::hash(entry.linkTarget, QCryptographicHash::Sha256).toHex();
            break;
        }
        text += ' ' + entry.name + '\n';
    }
    return text;
}

void UpdateSignature::sign(const QString &folder, const QByteArray &secretKey)
{
    ensureSodium();
    if (secretKey.size() != crypto_sign_SECRETKEYBYTES)
        throw UserFacingError(QStringLiteral("Der geheime Schlüssel ist ungültig."));
    const QByteArray message = listing(folder);
    QByteArray signature(crypto_sign_BYTES, Qt::Uninitialized);
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
        reinterpret_cast<const unsigned char *>(message.constData()),
        static_cast<unsigned long long>(message.size()),
        reinterpret_cast<const unsigned char *>(secretKey.constData()));
    const QString path = QDir(folder).filePath(fileName());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(signature.toBase64() + '\n') < 0 || !file.commit()
        || !QFile::setPermissions(path,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                | QFileDevice::ReadOther))
        throw UserFacingError(QStringLiteral("Die Signatur konnte nicht geschrieben werden."));
}

void UpdateSignature::verify(const QString &folder, const QByteArray &publicKey)
{
    ensureSodium();
    if (publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        throw UpdateError(UpdateError::Kind::signatureInvalid, QStringLiteral("no public key"));
    const QFileInfo signatureFile(QDir(folder).filePath(fileName()));
    QFile file(signatureFile.filePath());
    // A link named SIGNATURE would let the archive point the check at any file.
    if (signatureFile.isSymLink() || !signatureFile.isFile() || !file.open(QIODevice::ReadOnly))
        throw UpdateError(UpdateError::Kind::signatureInvalid, QStringLiteral("no SIGNATURE file"));
    const auto signature = QByteArray::fromBase64Encoding(
        file.read(1024).trimmed(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!signature || signature.decoded.size() != crypto_sign_BYTES)
        throw UpdateError(UpdateError::Kind::signatureInvalid, QStringLiteral("SIGNATURE is no signature"));
    const QByteArray message = listing(folder);
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.decoded.constData()),
            reinterpret_cast<const unsigned char *>(message.constData()),
            static_cast<unsigned long long>(message.size()),
            reinterpret_cast<const unsigned char *>(publicKey.constData()))
        != 0)
        throw UpdateError(UpdateError::Kind::signatureInvalid, QStringLiteral("signature does not match"));
}
