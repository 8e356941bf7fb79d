#pragma once

#include <QFile>
#include <QString>

#include <filesystem>

/// `path` as the file system spells it (the locale's encoding of the name), for the standard
/// library's file functions and the engine.
inline std::filesystem::path nativePath(const QString &path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}
