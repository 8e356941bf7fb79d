#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

struct archive;

/// The update archive: a zip whose top holds the install folder, named as every install folder is
/// ("Dictane"). Safe on any thread.
class UpdateArchive {
public:
    UpdateArchive() = delete;

    /// Unpacks the zip into `destination`, an existing folder. Only files, folders and symbolic
    /// links are written; an entry with an absolute path or a ".." part, a link whose target is
    /// absolute or climbs out of `destination`, and any write through a link are refused. Throws
    /// UpdateError (extractFailed) on a refused entry or a broken archive; what was written before
    /// stays for the caller to remove.
    static void extract(const QString &zipPath, const QString &destination);

    /// The folder of that name at the top of an unpacked archive (not a link). Throws UpdateError
    /// (noAppInZip) when there is none.
    static QString installFolderIn(const QString &unpacked, const QString &folderName);

    /// Writes `folder` (an install folder, signed or not) into a new zip at `zipPath`, under the
    /// folder's own name, with every folder, file and link below it and their permissions. Throws
    /// UpdateError (extractFailed) for content an update may not carry (see folderEntries()), a
    /// UserFacingError when a file cannot be read or the zip cannot be written.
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
