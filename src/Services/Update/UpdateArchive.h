#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

struct archive;

/// The update archive: a zip whose top holds the install folder, named as every install folder is
/// ("Dictane"), with the folder's SIGNATURE as its first file (see UpdateSignature). Safe on any
/// thread.
class UpdateArchive {
public:
    UpdateArchive() = delete;

    /// The most entries an archive may have: a release is the program and a few files, and this
    /// leaves it ample room.
    static constexpr qint64 largestEntryCount = 50'000;

    /// The longest name of an entry, in bytes, "Dictane/" included. A release's longest is some
    /// forty; a longer name is refused before its parts are looked at.
    static constexpr qsizetype longestName = 1024;

    /// The name of the install folder at the archive's top.
    static QString folderName() { return QStringLiteral("Dictane"); }

    /// Unpacks the archive's install folder into `destination`, an existing folder, and returns
    /// its path. The signed listing is read and checked first; then only the entries it names are
    /// written, each as the kind it names, a file at most as long as its listed size and with its
    /// listed content, every one with the permissions the listing gives and the folder itself
    /// 0755, whatever the archive says. So nothing costs more than the signed content, and nothing
    /// is written that the key did not sign.
    ///
    /// Before the listing, the archive's central directory is walked without keeping it: an archive
    /// of more than largestEntryCount entries or with a name longer than longestName, or whose end
    /// record does not tell the directory exactly, is refused before the zip reader takes its
    /// directory into memory. Each entry's own name is held to longestName too, and the install
    /// folder's own entry may come once, so that no entry costs more than one look.
    ///
    /// Throws UpdateError: noAppInZip when the archive holds no install folder at its top;
    /// signatureInvalid when the listing is not the archive's first file, its signature is not
    /// valid for `publicKey`, or an entry is not listed, differs from its line, comes twice or is
    /// missing; extractFailed for a broken archive, one refused as above, an entry with an absolute
    /// path or a ".." part, one that is neither file, folder nor link, a link the listing cannot carry (see
    /// SignedListing::linkProblem()) or a file that cannot be written. What was written before
    /// stays for the caller to remove.
    static QString extract(const QString &zipPath, const QString &destination, const QByteArray &publicKey);

    /// Writes `folder` (an install folder, signed or not) into a new zip at `zipPath`, under the
    /// folder's own name: its SIGNATURE first, then every folder, file and link below it with
    /// their permissions. Throws UpdateError (extractFailed) for content an update may not carry
    /// (see folderEntries(); a path longer than longestName), a UserFacingError when a file
    /// cannot be read or the zip cannot be written.
    static void pack(const QString &folder, const QString &zipPath);
};

/// Writes a zip entry by entry; the entries' paths are taken as they are given.
class ZipWriter {
public:
    /// Throws a UserFacingError when the file cannot be created.
    explicit ZipWriter(const QString &zipPath);
    ~ZipWriter();
    ZipWriter(const ZipWriter &) = delete;
    ZipWriter &operator=(const ZipWriter &) = delete;

    void addFolder(const QString &path, int permissions = 0755);
    void addFile(const QString &path, const QByteArray &content, int permissions = 0644);
    void addLink(const QString &path, const QString &target);
    /// Completes the zip; throws a UserFacingError when it cannot be written.
    void finish();

private:
    struct Closer {
        void operator()(archive *a) const;
    };
    std::unique_ptr<archive, Closer> m_archive;
};
