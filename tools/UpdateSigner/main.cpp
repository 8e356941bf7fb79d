// Makes the key pair that update archives are signed with, signs an install folder and packs it
// into an update archive; scripts/make-update.sh runs the last two steps.
//
//     dictane-update-signer keygen SECRET_KEY_FILE     new key pair; prints the public key
//     dictane-update-signer public-key SECRET_KEY_FILE prints the public key of a secret key
//     dictane-update-signer sign FOLDER SECRET_KEY_FILE gives FOLDER and its entries their fixed
//                                                      permissions, writes FOLDER/SIGNATURE
//     dictane-update-signer verify FOLDER PUBLIC_KEY   checks FOLDER/SIGNATURE
//     dictane-update-signer pack FOLDER ZIP            writes the update archive
//
// A folder is signed only when its VERSION holds a version of dotted whole numbers ("2.0.1"): the
// updater installs nothing else, and only the version that version.json offers.
//
// The public key (Base64) is what DICTANE_UPDATE_PUBLIC_KEY takes. The secret key file holds the
// secret key in Base64 and is made readable by its owner only; keep it out of the repository.

#include "Services/Update/UpdateArchive.h"
#include "Services/Update/UpdateError.h"
#include "Services/Update/UpdateSignature.h"
#include "Services/Update/UpdateVersion.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace {

int usage()
{
    std::cerr << "usage: dictane-update-signer keygen SECRET_KEY_FILE\n"
                 "       dictane-update-signer public-key SECRET_KEY_FILE\n"
                 "       dictane-update-signer sign FOLDER SECRET_KEY_FILE\n"
                 "       dictane-update-signer verify FOLDER PUBLIC_KEY\n"
                 "       dictane-update-signer pack FOLDER ZIP\n";
    return 2;
}

[[noreturn]] void fail(const QString &message)
{
    std::cerr << "dictane-update-signer: " << message.toStdString() << '\n';
    std::exit(1);
}

QByteArray readSecretKey(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1").arg(path));
    const QByteArray key = UpdateSignature::decodeSecretKey(file.readAll());
    if (key.isEmpty())
        fail(QStringLiteral("%1 holds no secret key").arg(path));
    return key;
}

QString publicKeyText(const QByteArray &secretKey)
{
    // libsodium's secret key ends with its public key.
    return QString::fromLatin1(secretKey.right(32).toBase64());
}

void writeNewSecretKey(const QString &path, const QByteArray &secretKey)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        fail(QStringLiteral("cannot create %1 (an existing key is never replaced)").arg(path));
    const QByteArray text = secretKey.toBase64() + '\n';
    const bool written = ::write(fd, text.constData(), static_cast<size_t>(text.size())) == text.size();
    if (::close(fd) != 0 || !written)
        fail(QStringLiteral("cannot write %1").arg(path));
}

/// Ends the tool unless the folder's VERSION (trimmed, one line) is a version the updater takes.
void requireVersion(const QString &folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("VERSION"));
    QFile file(path);
    if (QFileInfo(path).isSymLink() || !file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("%1 is missing: it holds the version the update installs").arg(path));
    const QString version = QString::fromUtf8(file.readAll()).trimmed();
    if (version.contains(QLatin1Char('\n')) || !UpdateVersion::numbers(version))
        fail(QStringLiteral("%1 holds no version of dotted whole numbers: \"%2\"")
                 .arg(path, UpdateVersion::shown(version)));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return usage();
    const QString command = QString::fromLocal8Bit(argv[1]);
    const QString first = QFile::decodeName(argv[2]);
    const QString second = argc > 3 ? QFile::decodeName(argv[3]) : QString();
    try {
        if (command == QLatin1String("keygen") && argc == 3) {
            const UpdateSignature::KeyPair pair = UpdateSignature::generateKeyPair();
            writeNewSecretKey(first, pair.secretKey);
            std::cout << publicKeyText(pair.secretKey).toStdString() << '\n';
        } else if (command == QLatin1String("public-key") && argc == 3) {
            std::cout << publicKeyText(readSecretKey(first)).toStdString() << '\n';
        } else if (command == QLatin1String("sign") && argc == 4) {
            const QByteArray secretKey = readSecretKey(second);
            requireVersion(first);
            UpdateSignature::sign(first, secretKey);
        } else if (command == QLatin1String("verify") && argc == 4) {
            const QByteArray key = UpdateSignature::decodePublicKey(second);
            if (key.isEmpty())
                fail(QStringLiteral("no public key: %1").arg(second));
            UpdateSignature::verify(first, key);
            std::cout << "signature valid\n";
        } else if (command == QLatin1String("pack") && argc == 4) {
            UpdateArchive::pack(first, second);
        } else {
            return usage();
        }
    } catch (const UpdateError &error) {
        fail(error.detail().isEmpty() ? error.description()
                                      : QStringLiteral("%1 (%2)").arg(error.description(), error.detail()));
    } catch (const UserFacingError &error) {
        fail(error.description());
    }
    return 0;
}
