#pragma once

#include <QStringList>

/// The desktop's file manager. Main thread only.
class FileViewer {
public:
    virtual ~FileViewer() = default;

    /// Shows the files and folders at `paths` selected in file manager windows; returns at once.
    virtual void reveal(const QStringList &paths) = 0;
};
