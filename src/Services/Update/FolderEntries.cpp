/*
 * Walks an install folder without following links and turns what lies below it into a list sorted
 * by name bytes. The checks come in two rounds: names, file types and where links resolve are
 * tested during the walk, and the text of each link is tested afterwards with
 * SignedListing::linkProblem(), once the kinds of all entries are known. A failed check throws, so
 * a caller gets the whole list or none. Nothing on disk is changed.
 */
#include "Services/Update/FolderEntries.h"

#include "Services/Update/SignedListing.h"
#include "Services/Update/UpdateError.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void refuse(const QString &detail)
{
    throw UpdateError(UpdateError::Kind::extractFailed, detail);
}

// Decoding replaces invalid bytes with U+FFFD, so encoding the text again gives other bytes; that
// difference is the UTF-8 test.
QByteArray checkedName(const fs::path &relative)
{
    const std::string native = relative.generic_string();
    const QByteArray bytes(native.data(), static_cast<qsizetype>(native.size()));
    const QString text = QString::fromUtf8(bytes);
    if (text.toUtf8() != bytes)
        refuse(QStringLiteral("name is no UTF-8: %1").arg(text));
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            refuse(QStringLiteral("name with a control character: %1").arg(text));
    }
    return bytes;
}

// The added slash makes this a test of whole parts: "/a/bc" starts with "/a/b" but does not lie
// inside it.
bool liesInside(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

} // namespace

std::vector<FolderEntry> folderEntries(const QString &folder)
{
    // Link targets are resolved to canonical paths further down, so the root must be canonical
    // too, or the prefix test would fail for a folder reached through a link.
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty() || !QFileInfo(root).isDir())
        refuse(QStringLiteral("no folder: %1").arg(folder));
    const fs::path rootPath(QFile::encodeName(root).toStdString());

    std::vector<FolderEntry> entries;
    std::error_code error;
    fs::recursive_directory_iterator it(rootPath, fs::directory_options::none, error);
    // The error_code overloads report a failure instead of throwing filesystem_error. A failed
    // step ends the loop, and the test after it turns the error into an UpdateError.
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const fs::path path = it->path();
        FolderEntry entry;
        entry.name = checkedName(path.lexically_relative(rootPath));
        entry.path = QFile::decodeName(QByteArray::fromStdString(path.string()));
        const fs::file_status status = it->symlink_status(error);
        if (error)
            break;
        // Drops the set-user-ID, set-group-ID and sticky bits: 04755 becomes 0755.
        entry.permissions = static_cast<int>(static_cast<unsigned>(status.permissions()) & 0777u);
        switch (status.type()) {
        case fs::file_type::regular:
            entry.kind = FolderEntry::Kind::file;
            break;
        case fs::file_type::directory:
            entry.kind = FolderEntry::Kind::folder;
            break;
        case fs::file_type::symlink: {
            entry.kind = FolderEntry::Kind::link;
            entry.permissions = 0777;
            // Follows the whole chain of links; the result is empty when the target does not exist
            // or the links form a loop.
            const QString target = QFileInfo(entry.path).canonicalFilePath();
            if (target.isEmpty() || !liesInside(target, root))
                refuse(QStringLiteral("link leads out of the folder: %1").arg(QString::fromUtf8(entry.name)));
            entry.linkTarget = QByteArray::fromStdString(fs::read_symlink(path, error).string());
            break;
        }
        default:
            refuse(QStringLiteral("neither file, folder nor link: %1").arg(QString::fromUtf8(entry.name)));
        }
        if (error)
            break;
        entries.push_back(std::move(entry));
    }
    if (error)
        refuse(QStringLiteral("cannot list %1: %2").arg(root, QString::fromStdString(error.message())));
    // A folder's name is a prefix of the names below it, so it sorts before them, though not
    // always directly: "a-b" comes between "a" and "a/b".
    std::sort(entries.begin(), entries.end(),
        [](const FolderEntry &a, const FolderEntry &b) { return a.name < b.name; });
    // Links are installed as the listing allows them (see SignedListing::linkProblem()); a folder
    // that could not be installed is not signed or packed either.
    QHash<QByteArray, FolderEntry::Kind> kinds;
    // Filled completely before the first link is checked, since a link may point to an entry that
    // sorts after it.
    for (const FolderEntry &entry : entries)
        kinds.insert(entry.name, entry.kind);
    const auto kindOf = [&kinds](const QByteArray &name) -> std::optional<FolderEntry::Kind> {
        const auto it = kinds.constFind(name);
        return it == kinds.constEnd() ? std::nullopt : std::optional(*it);
    };
    for (const FolderEntry &entry : entries) {
        if (entry.kind != FolderEntry::Kind::link)
            continue;
        if (const auto problem = SignedListing::linkProblem(entry.name, entry.linkTarget, kindOf))
            refuse(QStringLiteral("%1: %2").arg(QString::fromUtf8(entry.name), *problem));
    }
    return entries;
}
