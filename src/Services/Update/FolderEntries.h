#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

/// One entry below an install folder, as the update archive and its signature see it.
struct FolderEntry {
    enum class Kind { file, folder, link };

    Kind kind;
    QByteArray name; ///< the path relative to the folder, UTF-8, "/" between its parts
    QString path; ///< the entry's path on disk
    int permissions; ///< the permission bits (0777 at most); 0777 for links
    QByteArray linkTarget; ///< the target text of a link, as stored
};

/// Every entry below `folder`, sorted by the bytes of their names; links are listed, not
/// followed. Throws UpdateError (extractFailed) for anything that an update may not carry: an
/// entry other than a file, folder or link, a name with a control character or invalid UTF-8, a
/// link that does not lead to an existing place inside the folder or passes through another link
/// on its way (see SignedListing::linkProblem()), or a folder that cannot be read.
std::vector<FolderEntry> folderEntries(const QString &folder);
