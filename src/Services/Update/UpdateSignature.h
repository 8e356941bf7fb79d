#pragma once

#include <QByteArray>
#include <QString>

/// The signature of an install folder: whoever holds the secret key vouches for every file in it.
///
/// The folder's listing is one line per entry below the folder (the file SIGNATURE at its top
/// excepted), sorted by the bytes of the path:
///
///     f 0755 <SHA-256 of the content, hex> bin/dictane
///     d 0755 - lib
///     l 0777 <SHA-256 of the link's target text, hex> lib/libfoo.so
///
/// the kind (f file, d folder, l symbolic link), the permission bits in octal, the hash and the
/// relative path with "/" between its parts, each line ending in a line feed. SIGNATURE holds the
/// Ed25519 signature (libsodium, detached) of that listing in Base64 on one line. A folder checks
/// out only when its listing, computed afresh, carries a valid signature of the key: a file added,
/// missing, changed or with other permissions fails the check.
///
/// Folders holding anything else (devices, pipes, sockets), a name with a control character or
/// invalid UTF-8, or a link that does not lead to an existing place inside the folder are refused.
/// Safe on any thread.
class UpdateSignature {
public:
    UpdateSignature() = delete;

    /// "SIGNATURE"
    static QString fileName();

    struct KeyPair {
        QByteArray publicKey; ///< 32 bytes
        QByteArray secretKey; ///< 64 bytes (libsodium's seed and public key)
    };
    static KeyPair generateKeyPair();

    /// A key from its Base64 text; empty when the text is no key of that size.
    static QByteArray decodePublicKey(const QString &base64);
    static QByteArray decodeSecretKey(const QByteArray &base64);

    /// The folder's listing as described above. Throws UpdateError (extractFailed) when the folder
    /// holds something that is refused, or cannot be read.
    static QByteArray listing(const QString &folder);

    /// Writes SIGNATURE into the folder, replacing an older one. Throws UpdateError
    /// (extractFailed) as listing() does, or a UserFacingError when the file cannot be written.
    static void sign(const QString &folder, const QByteArray &secretKey);

    /// Throws UpdateError (signatureInvalid) unless the folder carries a valid signature of
    /// `publicKey`; UpdateError (extractFailed) as listing() does.
    static void verify(const QString &folder, const QByteArray &publicKey);
};
