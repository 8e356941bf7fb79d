/*
 * Unpacks an update archive against its signed listing, and packs an install folder into a zip.
 * extract() first checks the zip's central directory with plain reads, then lets libarchive walk
 * the entries: the SIGNATURE file must come before other content, and from then on the listing
 * decides what may be created, with which content and permissions. pack() writes in the order that
 * extract() needs, using the folder checks of folderEntries(). ZipWriter wraps libarchive's writer
 * and needs finish() as its last call.
 */
#include "Services/Update/UpdateArchive.h"

#include "Core/FileDescriptor.h"
#include "Services/Update/FolderEntries.h"
#include "Services/Update/SignedListing.h"
#include "Services/Update/UpdateError.h"
#include "Services/Update/UpdateSignature.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>
#include <QtEndian>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

namespace {

// Used both as libarchive's read size and for the buffers that entry data passes through.
constexpr int blockSize = 64 * 1024;

[[noreturn]] void refuse(const QString &detail)
{
    throw UpdateError(UpdateError::Kind::extractFailed, detail);
}

// archive_error_string() returns null when no error text was set.
QString libraryError(archive *a)
{
    const char *text = archive_error_string(a);
    return text ? QString::fromUtf8(text) : QStringLiteral("unknown error");
}

/// The parts of an entry's relative path without empty and "." parts; none for a path that is
/// absolute or has a ".." part.
std::optional<QStringList> safeParts(const QString &path)
{
    // "top/./lib//x" gives the parts top, lib and x, while "/top", "top/../x" and "." give none.
    // Different spellings of a path therefore become the same parts.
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

// The UTF-8 form is null when the stored name cannot be converted; then the raw bytes are decoded
// as a file name. With neither there is an empty name, which safeParts() refuses.
QString entryText(const char *utf8, const char *native)
{
    if (utf8)
        return QString::fromUtf8(utf8);
    return native ? QFile::decodeName(native) : QString();
}

// For an archive that disagrees with its signature or listing. Failures of reading, creating or
// writing go through refuse() and carry another kind.
[[noreturn]] void notSigned(const QString &detail)
{
    throw UpdateError(UpdateError::Kind::signatureInvalid, detail);
}

/// The current entry's data, at most `limit` bytes: one more is an error that the caller names.
QByteArray readAtMost(archive *reader, qint64 limit, const QString &name)
{
    QByteArray data;
    QByteArray block(blockSize, Qt::Uninitialized);
    for (;;) {
        // With a limit of 10 and 10 bytes read, one more byte is asked for: getting none proves
        // the end, getting it makes the result 11 bytes long, which the caller recognises as too
        // large.
        const qint64 wanted = std::min<qint64>(blockSize, limit + 1 - data.size());
        const la_ssize_t read = archive_read_data(reader, block.data(), static_cast<size_t>(wanted));
        if (read < 0)
            refuse(QStringLiteral("%1: %2").arg(name, libraryError(reader)));
        if (read == 0)
            return data;
        data.append(block.constData(), read);
        if (data.size() > limit)
            return data;
    }
}

/// Writes the current entry's data into a new file at `path`, no more than the listed size, and
/// checks it against its line.
void writeListedFile(
    archive *reader, const QByteArray &path, const SignedListing::Entry &listed, const QString &name)
{
    // O_EXCL makes the call fail when anything, even a link, already has this name, so no existing
    // file is overwritten. Until the content has been checked, only the owner can access the file.
    FileDescriptor file(::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0)
        refuse(
            QStringLiteral("%1: cannot create (%2)").arg(name, QString::fromLocal8Bit(std::strerror(errno))));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray block(blockSize, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        // One byte beyond the listed size tells that there is more, without reading it.
        const qint64 wanted = std::min<qint64>(blockSize, listed.size - total + 1);
        const la_ssize_t read = archive_read_data(reader, block.data(), static_cast<size_t>(wanted));
        if (read < 0)
            refuse(QStringLiteral("%1: %2").arg(name, libraryError(reader)));
        // The end of the data may come early; the comparison of `total` after the loop catches a
        // file that is too short.
        if (read == 0)
            break;
        total += read;
        if (total > listed.size)
            notSigned(QStringLiteral("%1 is larger than listed").arg(name));
        // The hash runs over the same buffer that is written next, so the file need not be read
        // again.
        hash.addData(QByteArrayView(block.constData(), read));
        if (!writeAll(file.get(), block.constData(), static_cast<size_t>(read)))
            refuse(QStringLiteral("%1: cannot write").arg(name));
    }
    if (total != listed.size || hash.result().toHex() != listed.hash)
        notSigned(QStringLiteral("%1 differs from its listed content").arg(name));
    // fchmod() sets the listed permissions regardless of the umask, and only after size and hash
    // have matched. The result of closing counts as well, because a write error can surface as
    // late as that.
    if (::fchmod(file.get(), static_cast<mode_t>(listed.permissions)) != 0 || !file.close())
        refuse(QStringLiteral("%1: cannot write").arg(name));
}

// mkdir() fails for a path that exists, so an install folder left from an earlier run is refused
// rather than filled up.
void makeFolder(const QByteArray &path, const QString &name)
{
    // Made first with the owner's rights only; the fixed permissions whatever the umask.
    if (::mkdir(path.constData(), 0700) != 0 || ::chmod(path.constData(), 0755) != 0)
        refuse(
            QStringLiteral("%1: cannot create (%2)").arg(name, QString::fromLocal8Bit(std::strerror(errno))));
}

/// Reads `size` bytes at `offset`; false when the file ends before.
bool readAt(int fd, qint64 offset, unsigned char *into, size_t size)
{
    // pread() may deliver less than asked or be interrupted by a signal, so it is repeated until
    // the buffer is full. Zero means the end of the file.
    while (size > 0) {
        const ssize_t read = ::pread(fd, into, size, offset);
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            return false;
        into += read;
        size -= static_cast<size_t>(read);
        offset += read;
    }
    return true;
}

/// The zip reader takes the whole central directory into memory before the first entry, however
/// many records it holds and whatever the end record announces; so before it runs, the end record
/// must be the archive's last 22 bytes (no comment, no zip64 records, one volume), announce no more
/// than the largest count, and the directory must hold exactly that many records and end right at
/// it. Walked here record by record, nothing kept.
void checkCentralDirectory(const QString &zipPath)
{
    constexpr qint64 endRecordSize = 22;
    // The fixed part of a directory record; name, extra field and comment follow it with lengths
    // of their own.
    constexpr qint64 recordSize = 46;
    FileDescriptor file(::open(QFile::encodeName(zipPath).constData(), O_RDONLY | O_CLOEXEC));
    struct stat status { };
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0)
        refuse(QStringLiteral("cannot read the archive"));
    // Negative for a file shorter than an end record, which is refused before anything is read.
    const qint64 endOffset = qint64(status.st_size) - endRecordSize;
    unsigned char end[endRecordSize];
    if (endOffset < 0 || !readAt(file.get(), endOffset, end, sizeof end)
        || std::memcmp(end, "PK\5\6", 4) != 0)
        refuse(QStringLiteral("no zip end record at the end"));
    unsigned char locator[4];
    // A zip64 locator takes the 20 bytes before the end record. With one present, the counts and
    // offsets read below need not be the ones that a zip reader uses.
    if (endOffset >= 20 && readAt(file.get(), endOffset - 20, locator, sizeof locator)
        && std::memcmp(locator, "PK\6\7", 4) == 0)
        refuse(QStringLiteral("zip64 end records"));
    // Zip numbers are little-endian and not aligned in this buffer; qFromLittleEndian() handles
    // both on any processor.
    const quint64 entriesHere = qFromLittleEndian<quint16>(end + 8);
    const quint64 entries = qFromLittleEndian<quint16>(end + 10);
    const quint64 directorySize = qFromLittleEndian<quint32>(end + 12);
    const quint64 directoryOffset = qFromLittleEndian<quint32>(end + 16);
    // Bytes 4 and 6 hold volume numbers, and 8 and 10 the entries on this volume and in all, which
    // are equal in an archive of one piece. Byte 20 starts the comment's length.
    if (qFromLittleEndian<quint16>(end + 4) != 0 || qFromLittleEndian<quint16>(end + 6) != 0
        || entriesHere != entries || qFromLittleEndian<quint16>(end + 20) != 0)
        refuse(QStringLiteral("zip end record of a split archive or with a comment"));
    if (entries > quint64(UpdateArchive::largestEntryCount))
        refuse(QStringLiteral("the archive announces %1 entries").arg(entries));
    // The zip reader does not take an archive without entries for one; it holds no install folder.
    if (entries == 0)
        throw UpdateError(UpdateError::Kind::noAppInZip);
    // Both values have 32 bits and are added in 64, so the sum cannot wrap. This ties the
    // directory's start to the end record, and the walk below begins there.
    if (directoryOffset + directorySize != quint64(endOffset))
        refuse(QStringLiteral("the central directory does not end at the end record"));

    qint64 at = qint64(directoryOffset);
    for (quint64 i = 0; i < entries; ++i) {
        unsigned char record[recordSize];
        // The fixed part must fit before the end record, so a record that claims too great a
        // length cannot lead the walk beyond it.
        if (at + recordSize > endOffset || !readAt(file.get(), at, record, sizeof record)
            || std::memcmp(record, "PK\1\2", 4) != 0)
            refuse(QStringLiteral("central directory record %1 is broken").arg(i));
        const quint16 nameLength = qFromLittleEndian<quint16>(record + 28);
        if (nameLength > UpdateArchive::longestName)
            refuse(
                QStringLiteral("central directory record %1 has a name of %2 bytes").arg(i).arg(nameLength));
        // A record with a name of 11 bytes, no extra field and no comment takes 46 + 11 = 57
        // bytes; the next one must start right there.
        at += recordSize
            + qint64(nameLength + qFromLittleEndian<quint16>(record + 30)
                + qFromLittleEndian<quint16>(record + 32));
    }
    // Also catches a last record whose lengths reach past the end record, since `at` is then too
    // large instead of too small.
    if (at != endOffset)
        refuse(QStringLiteral("the central directory holds more than %1 records").arg(entries));
}

// Frees the reader on every way out of extract(), including the many that throw.
struct ArchiveReader {
    ArchiveReader()
        : handle(archive_read_new())
    { }
    ~ArchiveReader() { archive_read_free(handle); }
    archive *handle;
};

} // namespace

// `destination` must exist, and the install folder must not exist in it yet. On an exception,
// whatever was unpacked so far stays on disk; the path is returned only after the final check for
// missing entries.
QString UpdateArchive::extract(
    const QString &zipPath, const QString &destination, const QByteArray &publicKey)
{
    const QString root = QFileInfo(destination).canonicalFilePath();
    if (root.isEmpty())
        refuse(QStringLiteral("no folder: %1").arg(destination));
    const QString installFolder = root + QLatin1Char('/') + folderName();
    // Ends in a slash, so listed paths can be appended directly.
    const QByteArray top = QFile::encodeName(installFolder) + '/';

    checkCentralDirectory(zipPath);
    ArchiveReader reader;
    // The reader that works from the central directory checked above; the streaming one would
    // read links as files.
    archive_read_support_format_zip_seekable(reader.handle);
    if (archive_read_open_filename(reader.handle, QFile::encodeName(zipPath).constData(), blockSize)
        != ARCHIVE_OK)
        refuse(libraryError(reader.handle));

    // Splits the loop into two phases: while it is empty, only the install folder's own entry and
    // SIGNATURE are accepted; once set, entries are matched against it.
    std::optional<SignedListing> listing;
    bool topSeen = false;
    bool folderEntrySeen = false;
    QSet<QByteArray> done;
    for (;;) {
        archive_entry *entry = nullptr;
        const int next = archive_read_next_header(reader.handle, &entry);
        if (next == ARCHIVE_EOF)
            break;
        // libarchive's codes fall as the trouble grows, so this lets warnings pass and stops at
        // failed and fatal results.
        if (next < ARCHIVE_WARN)
            refuse(libraryError(reader.handle));

        // The name in the entry's own header, which need not be the directory's.
        const QString name = entryText(archive_entry_pathname_utf8(entry), archive_entry_pathname(entry));
        if (const qsizetype bytes = name.toUtf8().size(); bytes > longestName)
            refuse(QStringLiteral("an entry's name of %1 bytes").arg(bytes));
        auto parts = safeParts(name);
        if (!parts)
            refuse(QStringLiteral("path leaves the folder: %1").arg(name));
        const auto type = archive_entry_filetype(entry);
        // A hard link can carry the type of a regular file but refers to another entry for its
        // content, so it is tested separately.
        if ((type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) || archive_entry_hardlink(entry))
            refuse(QStringLiteral("neither file, folder nor link: %1").arg(name));
        // Takes the top folder's name off, which leaves the parts relative to the install folder,
        // as the listing has them. A foreign name before the listing means that this is no app
        // archive; after it, the name is an unlisted addition.
        if (parts->takeFirst() != folderName()) {
            if (!listing)
                throw UpdateError(UpdateError::Kind::noAppInZip, name);
            notSigned(QStringLiteral("not listed: %1").arg(name));
        }
        topSeen = true;
        const QByteArray path = parts->join(QLatin1Char('/')).toUtf8();
        if (path.isEmpty()) {
            // The folder's own entry: its permissions are fixed, not the archive's.
            if (type != AE_IFDIR)
                notSigned(QStringLiteral("the install folder is no folder"));
            // Sets the flag and returns its former value, so the second such entry is refused.
            // Such an entry may still come after SIGNATURE.
            if (std::exchange(folderEntrySeen, true))
                refuse(QStringLiteral("the install folder comes twice"));
            continue;
        }

        if (!listing) {
            if (path != UpdateSignature::fileName().toUtf8() || type != AE_IFREG)
                notSigned(QStringLiteral("the signed listing is not the first file: %1").arg(name));
            // An entry's header need not state a size, and a stated one need not be true, so the
            // reading below is limited as well.
            if (archive_entry_size_is_set(entry)
                && archive_entry_size(entry) > UpdateSignature::largestSignatureFile)
                notSigned(QStringLiteral("SIGNATURE too large"));
            const QByteArray content = readAtMost(reader.handle, UpdateSignature::largestSignatureFile, name);
            if (content.size() > UpdateSignature::largestSignatureFile)
                notSigned(QStringLiteral("SIGNATURE too large"));
            // Up to here nothing has been created in the destination, so an exception from
            // readSigned() leaves it as it was.
            listing = UpdateSignature::readSigned(content, publicKey);
            // SIGNATURE is written here and not through the listing. Since it is not listed, a
            // second SIGNATURE entry later in the archive is refused as unlisted.
            if (listing->find(path))
                notSigned(QStringLiteral("SIGNATURE lists itself"));
            // The folders come from the listing, so a file has its place even when the archive has
            // no entry for its folder or brings that entry later.
            makeFolder(QFile::encodeName(installFolder), name);
            // Sorted, so every folder comes after its own.
            for (const SignedListing::Entry &listed : listing->entries()) {
                if (listed.kind == FolderEntry::Kind::folder)
                    makeFolder(top + listed.path, QString::fromUtf8(listed.path));
            }
            FileDescriptor file(
                ::open((top + path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
            // The listing says nothing about this file's permissions, so they are set here;
            // fchmod() makes them 0644 whatever the umask took away at creation.
            if (file.get() < 0
                || !writeAll(file.get(), content.constData(), static_cast<size_t>(content.size()))
                || ::fchmod(file.get(), 0644) != 0 || !file.close())
                refuse(QStringLiteral("%1: cannot write").arg(name));
            continue;
        }

        const SignedListing::Entry *listed = listing->find(path);
        if (!listed)
            notSigned(QStringLiteral("not listed: %1").arg(name));
        // `path` is built from the cleaned parts, so "top/a" and "top/./a" count as the same
        // entry.
        if (done.contains(path))
            notSigned(QStringLiteral("twice in the archive: %1").arg(name));
        done.insert(path);
        switch (listed->kind) {
        case FolderEntry::Kind::folder:
            // Made from the listing already.
            if (type != AE_IFDIR)
                notSigned(QStringLiteral("listed as a folder: %1").arg(name));
            break;
        case FolderEntry::Kind::file:
            if (type != AE_IFREG)
                notSigned(QStringLiteral("listed as a file: %1").arg(name));
            // Refused before any of its data is read.
            if (archive_entry_size_is_set(entry) && archive_entry_size(entry) != listed->size)
                notSigned(QStringLiteral("%1 is not of its listed size").arg(name));
            writeListedFile(reader.handle, top + path, *listed, name);
            break;
        case FolderEntry::Kind::link: {
            if (type != AE_IFLNK)
                notSigned(QStringLiteral("listed as a link: %1").arg(name));
            // The same bytes are hashed, checked and handed to symlink(), so the link on disk has
            // exactly the target that was compared.
            const QByteArray target = QFile::encodeName(
                entryText(archive_entry_symlink_utf8(entry), archive_entry_symlink(entry)));
            if (QCryptographicHash::hash(target, QCryptographicHash::Sha256).toHex() != listed->hash)
                notSigned(QStringLiteral("%1 differs from its listed target").arg(name));
            // A matching hash only shows that the target is the listed one; this check makes sure
            // that it stays within listed folders.
            if (const auto problem = listing->linkProblem(path, target))
                refuse(QStringLiteral("%1 -> %2: %3").arg(name, QFile::decodeName(target), *problem));
            // symlink() does not need its target to exist, so links may come before the files they
            // lead to. No listed path lies below a link, because parse() refuses that, so no later
            // file is written through this one.
            if (::symlink(target.constData(), (top + path).constData()) != 0)
                refuse(QStringLiteral("%1: cannot create (%2)")
                           .arg(name, QString::fromLocal8Bit(std::strerror(errno))));
            break;
        }
        }
    }
    if (!listing) {
        // Without the top folder this is some other zip. With it, only the folder's own entry can
        // have come, as any other would have set the listing or thrown.
        if (!topSeen)
            throw UpdateError(UpdateError::Kind::noAppInZip);
        notSigned(QStringLiteral("no signed listing"));
    }
    // Finds files and links that the archive left out. Folders are passed over because they were
    // made from the listing, whether or not the archive has entries for them.
    for (const SignedListing::Entry &listed : listing->entries()) {
        if (listed.kind != FolderEntry::Kind::folder && !done.contains(listed.path))
            notSigned(QStringLiteral("missing: %1").arg(QString::fromUtf8(listed.path)));
    }
    return installFolder;
}

void UpdateArchive::pack(const QString &folder, const QString &zipPath)
{
    // Runs before the ZipWriter is created, so a folder that fails the checks does not leave a
    // started archive.
    const std::vector<FolderEntry> entries = folderEntries(folder);
    // The archive's top folder takes the name of the packed one. extract() accepts only
    // folderName() there, so the folder must have that name, and `folder` must not end in a slash,
    // for which fileName() is empty.
    const QString top = QFileInfo(folder).fileName();
    ZipWriter zip(zipPath);
    zip.addFolder(top);
    // Holds one whole file in memory at a time, because addFile() takes the content in one piece.
    const auto addFile = [&](const QString &name, const QString &path, int permissions) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw UserFacingError(QStringLiteral("%1 konnte nicht gelesen werden.").arg(path));
        zip.addFile(name, file.readAll(), permissions);
    };
    // First, so that the listing is checked before anything else is unpacked.
    const QByteArray signatureName = UpdateSignature::fileName().toUtf8();
    // A folder without a SIGNATURE file is packed all the same, but extract() will refuse the
    // archive.
    for (const FolderEntry &entry : entries) {
        if (entry.name == signatureName && entry.kind == FolderEntry::Kind::file)
            addFile(top + QLatin1Char('/') + UpdateSignature::fileName(), entry.path, entry.permissions);
    }
    for (const FolderEntry &entry : entries) {
        const QString name = top + QLatin1Char('/') + QString::fromUtf8(entry.name);
        // Refused when unpacked; a release must not carry it.
        if (name.toUtf8().size() > longestName)
            refuse(QStringLiteral("a path longer than %1 bytes: %2…").arg(longestName).arg(name.left(100)));
        switch (entry.kind) {
        case FolderEntry::Kind::folder:
            // Folder permissions are recorded as found on disk; extract() does not use them and
            // sets the fixed ones.
            zip.addFolder(name, entry.permissions);
            break;
        case FolderEntry::Kind::link:
            zip.addLink(name, QFile::decodeName(entry.linkTarget));
            break;
        case FolderEntry::Kind::file:
            // SIGNATURE went in before this loop; a second copy would make extract() refuse the
            // archive.
            if (entry.name != signatureName)
                addFile(name, entry.path, entry.permissions);
            break;
        }
    }
    zip.finish();
}

// Runs when m_archive is destroyed, also when the constructor or a write throws. Its result is
// dropped, so errors at this point go unreported.
void ZipWriter::Closer::operator()(archive *a) const
{
    archive_write_free(a);
}

ZipWriter::ZipWriter(const QString &zipPath)
    : m_archive(archive_write_new())
{
    archive_write_set_format_zip(m_archive.get());
    // When this throws, the destructor of ZipWriter does not run, but m_archive is already
    // constructed and frees the writer.
    if (archive_write_open_filename(m_archive.get(), QFile::encodeName(zipPath).constData()) != ARCHIVE_OK)
        throw UserFacingError(QStringLiteral("%1 konnte nicht angelegt werden.").arg(zipPath));
}

ZipWriter::~ZipWriter() = default;

namespace {

// Writes one entry, the header first and then the data, as libarchive requires. `linkTarget` is
// used for links only; folders and links come with empty content.
void writeEntry(archive *zip, const QString &path, unsigned type, int permissions, const QByteArray &content,
    const QString &linkTarget = {})
{
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(
        archive_entry_new(), &archive_entry_free);
    const QByteArray name = path.toUtf8();
    archive_entry_set_pathname_utf8(entry.get(), name.constData());
    archive_entry_set_filetype(entry.get(), type);
    archive_entry_set_perm(entry.get(), static_cast<mode_t>(permissions));
    // Must be set before the header is written, because the header takes the size from here.
    archive_entry_set_size(entry.get(), content.size());
    const QByteArray target = linkTarget.toUtf8();
    if (type == AE_IFLNK)
        archive_entry_set_symlink_utf8(entry.get(), target.constData());
    // Warnings pass here as they do when reading. Empty content skips the data call, so an empty
    // file, a folder or a link consists of its header alone.
    if (archive_write_header(zip, entry.get()) < ARCHIVE_WARN
        || (!content.isEmpty()
            && archive_write_data(zip, content.constData(), static_cast<size_t>(content.size())) < 0))
        throw UserFacingError(
            QStringLiteral("%1 konnte nicht ins Archiv geschrieben werden: %2").arg(path, libraryError(zip)));
}

} // namespace

// In a zip, a name ending in a slash marks a folder, so the slash is added unless the caller gave
// one.
void ZipWriter::addFolder(const QString &path, int permissions)
{
    writeEntry(m_archive.get(), path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/'), AE_IFDIR,
        permissions, {});
}

void ZipWriter::addFile(const QString &path, const QByteArray &content, int permissions)
{
    writeEntry(m_archive.get(), path, AE_IFREG, permissions, content);
}

// 0777 is the fixed value for links, the same as in SignedListing::fixedPermissions(). The target
// is stored as given, without a check.
void ZipWriter::addLink(const QString &path, const QString &target)
{
    writeEntry(m_archive.get(), path, AE_IFLNK, 0777, {}, target);
}

// Closing writes the central directory, without which the zip cannot be read, so a full disk may
// show only now. Call it once after the last entry; the destructor has no way to report such a
// failure.
void ZipWriter::finish()
{
    if (archive_write_close(m_archive.get()) != ARCHIVE_OK)
        throw UserFacingError(QStringLiteral("Das Archiv konnte nicht geschrieben werden: %1")
                                  .arg(libraryError(m_archive.get())));
}
