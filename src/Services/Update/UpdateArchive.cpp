#include "Services/Update/UpdateArchive.h"

#include "Services/Update/FolderEntries.h"
#include "Services/Update/UpdateError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>

#include <optional>

namespace {

constexpr int blockSize = 64 * 1024;

[[noreturn]] void refuse(const QString &detail)
{
    throw UpdateError(UpdateError::Kind::extractFailed, detail);
}

QString libraryError(archive *a)
{
    const char *text = archive_error_string(a);
    return text ? QString::fromUtf8(text) : QStringLiteral("unknown error");
}

/// The parts of an entry's relative path without empty and "." parts; none for a path that is
/// absolute or has a ".." part.
std::optional<QStringList> safeParts(const QString &path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
        return std::nullopt;
    QStringList parts;
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".."))
            return std::nullopt;
        if (part != QLatin1String("."))
            parts.append(part);
    }
    if (parts.isEmpty())
        return std::nullopt;
    return parts;
}

/// Whether a link at `linkParts` with that target stays inside the unpacked folder when its
/// target is read from the link's own folder.
bool linkStaysInside(const QStringList &linkParts, const QString &target)
{
    if (target.isEmpty() || target.startsWith(QLatin1Char('/')))
        return false;
    qsizetype depth = linkParts.size() - 1;
    for (const QString &part : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".."))
            --depth;
        else if (part != QLatin1String("."))
            ++depth;
        if (depth < 0)
            return false;
    }
    return true;
}

QString entryText(const char *utf8, const char *native)
{
    if (utf8)
        return QString::fromUtf8(utf8);
    return native ? QFile::decodeName(native) : QString();
}

void copyData(archive *reader, archive *writer, const QString &name)
{
    for (;;) {
        const void *block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int read = archive_read_data_block(reader, &block, &size, &offset);
        if (read == ARCHIVE_EOF)
            return;
        if (read < ARCHIVE_WARN)
            refuse(QStringLiteral("%1: %2").arg(name, libraryError(reader)));
        if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN)
            refuse(QStringLiteral("%1: %2").arg(name, libraryError(writer)));
    }
}

struct ArchiveReader {
    ArchiveReader()
        : handle(archive_read_new())
    { }
    ~ArchiveReader() { archive_read_free(handle); }
    archive *handle;
};

struct DiskWriter {
    DiskWriter()
        : handle(archive_write_disk_new())
    { }
    ~DiskWriter() { archive_write_free(handle); }
    archive *handle;
};

} // namespace

void UpdateArchive::extract(const QString &zipPath, const QString &destination)
{
    // Resolved first: writes through links are refused, and that test looks at every part of
    // the path, the destination's own included.
    const QString root = QFileInfo(destination).canonicalFilePath();
    if (root.isEmpty())
        refuse(QStringLiteral("no folder: %1").arg(destination));

    ArchiveReader reader;
    archive_read_support_format_zip(reader.handle);
    if (archive_read_open_filename(reader.handle, QFile::encodeName(zipPath).constData(), blockSize)
        != ARCHIVE_OK)
        refuse(libraryError(reader.handle));

    DiskWriter writer;
    // Permissions exactly as packed (they are signed); owners never. Absolute paths are refused
    // below, before the destination is put in front of every path.
    archive_write_disk_set_options(writer.handle,
        ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);

    for (;;) {
        archive_entry *entry = nullptr;
        const int next = archive_read_next_header(reader.handle, &entry);
        if (next == ARCHIVE_EOF)
            break;
        if (next < ARCHIVE_WARN)
            refuse(libraryError(reader.handle));

        const QString name = entryText(archive_entry_pathname_utf8(entry), archive_entry_pathname(entry));
        const auto parts = safeParts(name);
        if (!parts)
            refuse(QStringLiteral("path leaves the folder: %1").arg(name));
        const auto type = archive_entry_filetype(entry);
        if (type == AE_IFLNK) {
            const QString target = entryText(archive_entry_symlink_utf8(entry), archive_entry_symlink(entry));
            if (!linkStaysInside(*parts, target))
                refuse(QStringLiteral("link leads out of the folder: %1 -> %2").arg(name, target));
        } else if ((type != AE_IFREG && type != AE_IFDIR) || archive_entry_hardlink(entry)) {
            refuse(QStringLiteral("neither file, folder nor link: %1").arg(name));
        }

        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        const QByteArray target = QFile::encodeName(root + QLatin1Char('/') + parts->join(QLatin1Char('/')));
        archive_entry_copy_pathname(entry, target.constData());
        if (archive_write_header(writer.handle, entry) < ARCHIVE_WARN)
            refuse(QStringLiteral("%1: %2").arg(name, libraryError(writer.handle)));
        if (type == AE_IFREG)
            copyData(reader.handle, writer.handle, name);
        if (archive_write_finish_entry(writer.handle) < ARCHIVE_WARN)
            refuse(QStringLiteral("%1: %2").arg(name, libraryError(writer.handle)));
    }
    // Sets the permissions of the folders, held back until their content was written.
    if (archive_write_close(writer.handle) != ARCHIVE_OK)
        refuse(libraryError(writer.handle));
}

QString UpdateArchive::installFolderIn(const QString &unpacked, const QString &folderName)
{
    const QFileInfo folder(QDir(unpacked).filePath(folderName));
    if (folder.isSymLink() || !folder.isDir())
        throw UpdateError(UpdateError::Kind::noAppInZip);
    return folder.absoluteFilePath();
}

void UpdateArchive::pack(const QString &folder, const QString &zipPath)
{
    const std::vector<FolderEntry> entries = folderEntries(folder);
    const QString top = QFileInfo(folder).fileName();
    ZipWriter zip(zipPath);
    zip.addFolder(top);
    for (const FolderEntry &entry : entries) {
        const QString name = top + QLatin1Char('/') + QString::fromUtf8(entry.name);
        switch (entry.kind) {
        case FolderEntry::Kind::folder:
            zip.addFolder(name, entry.permissions);
            break;
        case FolderEntry::Kind::link:
            zip.addLink(name, QFile::decodeName(entry.linkTarget));
            break;
        case FolderEntry::Kind::file: {
            QFile file(entry.path);
            if (!file.open(QIODevice::ReadOnly))
                throw UserFacingError(QStringLiteral("%1 konnte nicht gelesen werden.").arg(entry.path));
            zip.addFile(name, file.readAll(), entry.permissions);
            break;
        }
        }
    }
    zip.finish();
}

void ZipWriter::Closer::operator()(archive *a) const
{
    archive_write_free(a);
}

ZipWriter::ZipWriter(const QString &zipPath)
    : m_archive(archive_write_new())
{
    archive_write_set_format_zip(m_archive.get());
    if (archive_write_open_filename(m_archive.get(), QFile::encodeName(zipPath).constData()) != ARCHIVE_OK)
        throw UserFacingError(QStringLiteral("%1 konnte nicht angelegt werden.").arg(zipPath));
}

ZipWriter::~ZipWriter() = default;

namespace {

void writeEntry(archive *zip, const QString &path, unsigned type, int permissions, const QByteArray &content,
    const QString &linkTarget = {})
{
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(
        archive_entry_new(), &archive_entry_free);
    const QByteArray name = path.toUtf8();
    archive_entry_set_pathname_utf8(entry.get(), name.constData());
    archive_entry_set_filetype(entry.get(), type);
    archive_entry_set_perm(entry.get(), static_cast<mode_t>(permissions));
    archive_entry_set_size(entry.get(), content.size());
    const QByteArray target = linkTarget.toUtf8();
    if (type == AE_IFLNK)
        archive_entry_set_symlink_utf8(entry.get(), target.constData());
    if (archive_write_header(zip, entry.get()) < ARCHIVE_WARN
        || (!content.isEmpty()
            && archive_write_data(zip, content.constData(), static_cast<size_t>(content.size())) < 0))
        throw UserFacingError(
            QStringLiteral("%1 konnte nicht ins Archiv geschrieben werden: %2").arg(path, libraryError(zip)));
}

} // namespace

void ZipWriter::addFolder(const QString &path, int permissions)
{
    writeEntry(m_archive.get(), path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/'), AE_IFDIR,
        permissions, {});
}

void ZipWriter::addFile(const QString &path, const QByteArray &content, int permissions)
{
    writeEntry(m_archive.get(), path, AE_IFREG, permissions, content);
}

void ZipWriter::addLink(const QString &path, const QString &target)
{
    writeEntry(m_archive.get(), path, AE_IFLNK, 0777, {}, target);
}

void ZipWriter::finish()
{
    if (archive_write_close(m_archive.get()) != ARCHIVE_OK)
        throw UserFacingError(QStringLiteral("Das Archiv konnte nicht geschrieben werden: %1")
                                  .arg(libraryError(m_archive.get())));
}
