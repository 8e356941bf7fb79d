#pragma once

#include "Services/FileOperations.h"

#include <QString>

/// The real file operations, except that the copy of one file (the `failCopyAt`th, counted from 1)
/// and the removal of paths ending in `failRemovalOf` fail as a full disk and a read-only file
/// system would.
class FailingFileOperations : public FileOperations {
public:
    std::error_code copyFile(const QString &from, const QString &to) override
    {
        if (++m_copies == failCopyAt)
            return std::make_error_code(std::errc::no_space_on_device);
        return FileOperations::copyFile(from, to);
    }
    std::error_code removeAll(const QString &path) override
    {
        if (!failRemovalOf.isEmpty() && path.endsWith(failRemovalOf))
            return std::make_error_code(std::errc::read_only_file_system);
        return FileOperations::removeAll(path);
    }
    int copies() const { return m_copies; }

    int failCopyAt = 0;
    QString failRemovalOf;

private:
    int m_copies = 0;
};
