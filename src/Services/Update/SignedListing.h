#pragma once

#include "Services/Update/FolderEntries.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

/// The listing of an install folder that an update's signature covers: one line per entry below
/// the folder (the file SIGNATURE at its top excepted), sorted by the bytes of the path:
///
///     d 0755 - - lib
///     f 0755 <size> <SHA-256 of the content, hex> bin/dictane
///     f 0644 <size> <SHA-256 of the content, hex> share/icons/app.svg
///     l 0777 - <SHA-256 of the link's target text, hex> lib/libfoo.so
///
/// the kind (d folder, f file, l symbolic link), the permission bits in octal, the size in bytes of
/// a file, the hash and the relative path with "/" between its parts, each line ending in a line
/// feed. The permissions are fixed: 0755 for folders and programs, 0644 for every other file, 0777
/// for links; the listing says which files are programs. The install folder itself is 0755.
///
/// Which folder content can be listed: each entry's folder is listed as a folder (or is the top),
/// nothing lies below a link, and a link leads, from its own folder and through listed folders
/// only, to a listed folder or file or the top; see linkProblem(). Safe on any thread.
class SignedListing {
public:
    struct Entry {
        FolderEntry::Kind kind;
        QByteArray path; ///< UTF-8, "/" between its parts
        int permissions = 0;
        qint64 size = 0; ///< files only
        QByteArray hash; ///< hex; none for folders
    };

    /// The permissions an entry is installed with: 0755 for folders and for files that their
    /// owner may run, 0644 for the other files, 0777 for links.
    static int fixedPermissions(FolderEntry::Kind kind, int permissions);

    /// The text of these entries, which must be sorted by path.
    static QByteArray format(const std::vector<Entry> &entries);

    /// Reads and checks a listing. Throws UpdateError (extractFailed) for a line that is not
    /// as above, entries out of order or twice, a mode other than the fixed ones, a path with an
    /// empty, "." or ".." part, a control character or invalid UTF-8, an entry whose folder is
    /// not listed or that lies below a link.
    static SignedListing parse(const QByteArray &text);

    const std::vector<Entry> &entries() const { return m_entries; }
    /// The entry at that path; none when it is not listed.
    const Entry *find(const QByteArray &path) const;

    /// Why a link at `linkPath` (relative, "/" between its parts) with that target text cannot
    /// be installed; none when it can. The target must be relative and lead, read from the link's
    /// own folder, through folders only to a folder or file of the folder or the folder itself,
    /// never through or to another link; `kindOf` tells what lies at a path below the folder. One
    /// look-up per part of the target.
    static std::optional<QString> linkProblem(const QByteArray &linkPath, const QByteArray &target,
        const std::function<std::optional<FolderEntry::Kind>(const QByteArray &)> &kindOf);
    /// The same against this listing.
    std::optional<QString> linkProblem(const QByteArray &linkPath, const QByteArray &target) const;

private:
    std::vector<Entry> m_entries;
    QHash<QByteArray, qsizetype> m_index;
};
