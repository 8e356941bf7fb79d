#pragma once

#include <QObject>
#include <QString>

#include <optional>
#include <span>

namespace FileImport {
Q_NAMESPACE

/// What the file import does after transcribing: nothing, or one rewrite.
enum class Mode { transcribeOnly, improve, summarize, translate };
Q_ENUM_NS(Mode)

} // namespace FileImport

// The namespace only gives the enum its meta-object, so that the views know it by name.
using FileImportMode = FileImport::Mode;

/// The modes in declaration order.
std::span<const FileImportMode> allFileImportModes();
/// The case name, also the mode's identity.
QString rawValue(FileImportMode mode);
/// Exactly the four raw values; anything else gives none.
std::optional<FileImportMode> fileImportModeFromRaw(const QString &raw);
