/*
 * Writes, reads and checks the text form of an install folder's listing. parse() cuts the text
 * into lines, has parseLine() check each one alone, then checks what depends on earlier lines: the
 * order, and that the parent is a listed folder. It fills a vector in listing order and a hash
 * from path to position, which find() uses. linkProblem() follows a link's target by text alone
 * and asks a callback what lies at each place, so the same rules serve a listing and a folder on
 * disk.
 */
#include "Services/Update/SignedListing.h"

#include "Services/Update/UpdateError.h"

#include <QList>

#include <algorithm>
#include <charconv>

namespace {

/// A file larger than this is no part of a release; it also keeps sums of sizes far from overflow.
constexpr qint64 largestFile = qint64(1) << 40;
// SHA-256 gives 32 bytes, which are 64 hex digits.
constexpr qsizetype hashLength = 64;
/// The longest target the kernel takes (PATH_MAX less the terminating zero); it also bounds the
/// work of the check below.
constexpr qsizetype longestTarget = 4095;

[[noreturn]] void refuse(const QString &detail)
{
    throw UpdateError(UpdateError::Kind::extractFailed, detail);
}

// Limits what a long line adds to an error message. A character cut apart at byte 200 shows as a
// replacement character.
QString shown(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes.left(200));
}

// Upper case is refused because hashes are later compared as text with the output of toHex(),
// which is lower case.
bool isHexHash(const QByteArray &text)
{
    if (text.size() != hashLength)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

/// Whether the path is relative, valid UTF-8 without control characters, and has no empty, "."
/// or ".." part.
bool isCleanPath(const QByteArray &path)
{
    if (path.isEmpty())
        return false;
    if (QString::fromUtf8(path).toUtf8() != path)
        return false;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            return false;
    }
    // Splits at the slashes without copying. "/a", "a//b" and "a/" each yield an empty part and
    // are refused.
    qsizetype start = 0;
    for (;;) {
        const qsizetype slash = path.indexOf('/', start);
        const qsizetype end = slash < 0 ? path.size() : slash;
        const QByteArrayView part(path.constData() + start, end - start);
        if (part.isEmpty() || part == ".." || part == ".")
            return false;
        if (slash < 0)
            return true;
        start = slash + 1;
    }
}

// "bin/tool" gives "bin"; "bin" gives an empty path, which stands for the top folder.
QByteArray parentOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray() : path.left(slash);
}

SignedListing::Entry parseLine(const QByteArray &line)
{
    // "k mode size hash path": the path is the rest of the line and may hold spaces.
    QList<QByteArray> fields;
    // For "f 0644 12 <hash> my file.txt" the four fields end before "my", and the path is "my
    // file.txt". Two spaces in a row give an empty field, which the checks of the fields refuse.
    qsizetype start = 0;
    for (int i = 0; i < 4; ++i) {
        const qsizetype space = line.indexOf(' ', start);
        if (space < 0)
            refuse(QStringLiteral("listing line too short: %1").arg(shown(line)));
        fields.append(line.mid(start, space - start));
        start = space + 1;
    }
    SignedListing::Entry entry;
    entry.path = line.mid(start);
    const QByteArray &kind = fields.at(0);
    const QByteArray &mode = fields.at(1);
    const QByteArray &size = fields.at(2);
    const QByteArray &hash = fields.at(3);
    if (kind == "f") {
        entry.kind = FolderEntry::Kind::file;
        if (mode == "0755")
            entry.permissions = 0755;
        else if (mode == "0644")
            entry.permissions = 0644;
        else
            refuse(QStringLiteral("file mode %1: %2").arg(shown(mode), shown(entry.path)));
        qint64 value = -1;
        // from_chars() would accept a leading minus sign, so the digits are tested separately.
        const bool digitsOnly
            = std::all_of(size.begin(), size.end(), [](char c) { return c >= '0' && c <= '9'; });
        const auto [end, error] = std::from_chars(size.constData(), size.constData() + size.size(), value);
        // A size has just one accepted spelling: "0" and "7" pass, "007" does not. A number too
        // large for qint64 is reported through `error`.
        if (size.isEmpty() || !digitsOnly || error != std::errc() || end != size.constData() + size.size()
            || value > largestFile || (size.size() > 1 && size.startsWith('0')))
            refuse(QStringLiteral("file size %1: %2").arg(shown(size), shown(entry.path)));
        entry.size = value;
        if (!isHexHash(hash))
            refuse(QStringLiteral("file hash: %1").arg(shown(entry.path)));
        entry.hash = hash;
    } else if (kind == "d") {
        entry.kind = FolderEntry::Kind::folder;
        entry.permissions = 0755;
        if (mode != "0755" || size != "-" || hash != "-")
            refuse(QStringLiteral("folder line: %1").arg(shown(line)));
    } else if (kind == "l") {
        entry.kind = FolderEntry::Kind::link;
        entry.permissions = 0777;
        if (mode != "0777" || size != "-" || !isHexHash(hash))
            refuse(QStringLiteral("link line: %1").arg(shown(line)));
        entry.hash = hash;
    } else {
        refuse(QStringLiteral("listing line: %1").arg(shown(line)));
    }
    if (!isCleanPath(entry.path))
        refuse(QStringLiteral("listed path: %1").arg(shown(entry.path)));
    return entry;
}

} // namespace

int SignedListing::fixedPermissions(FolderEntry::Kind kind, int permissions)
{
    switch (kind) {
    case FolderEntry::Kind::folder:
        return 0755;
    case FolderEntry::Kind::link:
        return 0777;
    case FolderEntry::Kind::file:
        break;
    }
    // Only the owner's execute bit counts: 0700 becomes 0755, while 0654 becomes 0644.
    return (permissions & 0100) ? 0755 : 0644;
}

// Checks nothing: order, paths and hashes go out as given, and parse() would refuse bad ones.
// Permissions are padded to four octal digits, so 0755 is written as "0755" and not "755".
QByteArray SignedListing::format(const std::vector<Entry> &entries)
{
    QByteArray text;
    for (const Entry &entry : entries) {
        const QByteArray permissions = QByteArray::number(entry.permissions, 8).rightJustified(4, '0');
        switch (entry.kind) {
        case FolderEntry::Kind::file:
            text += "f " + permissions + ' ' + QByteArray::number(entry.size) + ' ' + entry.hash;
            break;
        case FolderEntry::Kind::folder:
            text += "d " + permissions + " - -";
            break;
        case FolderEntry::Kind::link:
            text += "l " + permissions + " - " + entry.hash;
            break;
        }
        text += ' ' + entry.path + '\n';
    }
    return text;
}

SignedListing SignedListing::parse(const QByteArray &text)
{
    SignedListing listing;
    // With this settled, the search for a line feed below cannot fail. An empty text is a valid
    // listing without entries.
    if (!text.isEmpty() && !text.endsWith('\n'))
        refuse(QStringLiteral("listing does not end with a line feed"));
    qsizetype start = 0;
    while (start < text.size()) {
        const qsizetype end = text.indexOf('\n', start);
        Entry entry = parseLine(text.mid(start, end - start));
        start = end + 1;
        // The strict comparison also refuses a path that comes twice, so the index holds one
        // position per path.
        if (!listing.m_entries.empty() && !(listing.m_entries.back().path < entry.path))
            refuse(QStringLiteral("listing out of order at %1").arg(shown(entry.path)));
        // Sorted, so an entry's folder came before it: one look-up finds it.
        const QByteArray parent = parentOf(entry.path);
        if (!parent.isEmpty()) {
            const Entry *folder = listing.find(parent);
            if (!folder || folder->kind != FolderEntry::Kind::folder)
                refuse(QStringLiteral("the folder of %1 is no listed folder").arg(shown(entry.path)));
        }
        // The size before the append is the new entry's position. The path must be indexed first,
        // as the next line moves the entry away.
        listing.m_index.insert(entry.path, static_cast<qsizetype>(listing.m_entries.size()));
        listing.m_entries.push_back(std::move(entry));
    }
    return listing;
}

// The pointer leads into m_entries and lasts only until the vector grows or goes away; parse() is
// done with it before it appends.
const SignedListing::Entry *SignedListing::find(const QByteArray &path) const
{
    const auto it = m_index.constFind(path);
    return it == m_index.constEnd() ? nullptr : &m_entries[static_cast<size_t>(*it)];
}

// For a link at "lib/a/x" with target "../y", the walk starts in "lib/a", goes up to "lib" and
// looks up "lib/y". Going up needs no look-up, because the folders passed were either looked up or
// belong to the link's own path.
std::optional<QString> SignedListing::linkProblem(const QByteArray &linkPath, const QByteArray &target,
    const std::function<std::optional<FolderEntry::Kind>(const QByteArray &)> &kindOf)
{
    if (target.isEmpty() || target.startsWith('/'))
        return QStringLiteral("link target is empty or absolute");
    if (target.size() > longestTarget)
        return QStringLiteral("link target too long");
    // Read lexically from the link's own folder. Every part must be a folder (the last one may be
    // a file): were one a link, the kernel would follow it somewhere this reading does not see.
    const QList<QByteArray> steps = target.split('/');
    // Finds the last part that moves the walk, so trailing slashes and "." parts are left out. For
    // the target "." it stays -1, the loop does not run, and the link to its own folder is
    // accepted.
    qsizetype lastStep = -1;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        if (!steps.at(i).isEmpty() && steps.at(i) != ".")
            lastStep = i;
    }
    QByteArray here = parentOf(linkPath);
    for (qsizetype i = 0; i <= lastStep; ++i) {
        const QByteArray &step = steps.at(i);
        if (step.isEmpty() || step == ".")
            continue;
        if (step == "..") {
            // From "lib/x" the target ".." ends at the top and is allowed; "../.." would take one
            // more step and is refused here.
            if (here.isEmpty())
                return QStringLiteral("link leads out of the folder");
            here = parentOf(here);
            continue;
        }
        if (!here.isEmpty())
            here += '/';
        here += step;
        const auto kind = kindOf(here);
        if (!kind)
            return QStringLiteral("link leads to nothing listed: %1").arg(shown(here));
        if (*kind == FolderEntry::Kind::link)
            return QStringLiteral("link leads through another link: %1").arg(shown(here));
        // "file/" and "file/." name no file: only a folder may have parts after it.
        if (i != steps.size() - 1 && *kind != FolderEntry::Kind::folder)
            return QStringLiteral("link passes through a file: %1").arg(shown(here));
    }
    return std::nullopt;
}

std::optional<QString> SignedListing::linkProblem(const QByteArray &linkPath, const QByteArray &target) const
{
    // Answers from the listing rather than the disk, so a link can be judged before its target has
    // been unpacked.
    return linkProblem(linkPath, target, [this](const QByteArray &path) -> std::optional<FolderEntry::Kind> {
        const Entry *entry = find(path);
        return entry ? std::optional(entry->kind) : std::nullopt;
    });
}
