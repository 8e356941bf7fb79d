#pragma once

#include "Services/FileOperations.h"

#include <QString>

#include <algorithm>
#include <vector>

/// The real file operations, except that the copy of one file (the `failCopyAt`th, counted from 1)
/// and the removal of paths ending in `failRemovalOf` fail as a full disk and a read-only file
/// system would, the renames numbered in `failingRenames` (counted from 1) fail as a failing disk
/// would, and an exchange answers `exchangeError` when one is set (`invalid_argument`: a file
/// system without the step).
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
    std::error_code rename(const QString &from, const QString &to) override
    {
        if (std::ranges::find(failingRenames, ++m_renames) != failingRenames.end())
            return std::make_error_code(std::errc::io_error);
        return FileOperations::rename(from, to);
    }
    std::error_code exchange(const QString &a, const QString &b) override
    {
        if (exchangeError)
            return exchangeError;
        return FileOperations::exchange(a, b);
    }
    int copies() const { return m_copies; }

    int failCopyAt = 0;
    QString failRemovalOf;
    std::vector<int> failingRenames;
    std::error_code exchangeError;

private:
    int m_copies = 0;
    int m_renames = 0;
};
