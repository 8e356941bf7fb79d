/*
 * Converts import modes to their text names and back. `rawValue` holds the only spelling of each
 * name, and the reverse lookup compares against it, so the two directions cannot drift apart.
 */
#include "Services/FileImportMode.h"

#include <array>

namespace {
constexpr std::array modes { FileImportMode::transcribeOnly, FileImportMode::improve,
    FileImportMode::summarize, FileImportMode::translate };
}

std::span<const FileImportMode> allFileImportModes()
{
    return modes;
}

QString rawValue(FileImportMode mode)
{
    switch (mode) {
    case FileImportMode::transcribeOnly:
        return QStringLiteral("transcribeOnly");
    case FileImportMode::improve:
        return QStringLiteral("improve");
    case FileImportMode::summarize:
        return QStringLiteral("summarize");
    case FileImportMode::translate:
        return QStringLiteral("translate");
    }
    return {};
}

std::optional<FileImportMode> fileImportModeFromRaw(const QString &raw)
{
    // A mode left out of `modes` would have a name but could not be read back from it.
    for (FileImportMode mode : modes) {
        if (rawValue(mode) == raw)
            return mode;
    }
    return std::nullopt;
}
