#pragma once

#include <QString>

#include <optional>
#include <span>

/// What the file import does after transcribing: nothing, or one rewrite.
enum class FileImportMode { transcribeOnly, improve, summarize, translate };

/// The modes in declaration order.
std::span<const FileImportMode> allFileImportModes();
/// The case name, also the mode's identity.
QString rawValue(FileImportMode mode);
/// Exactly the four raw values; anything else gives none.
std::optional<FileImportMode> fileImportModeFromRaw(const QString &raw);
