#pragma once

#include <QObject>
#include <QString>

#include <optional>
#include <span>

namespace Workflows {
Q_NAMESPACE

/// The seven workflows, in declaration order. The raw value of each is its case name.
enum class Type {
    transcription,
    localTranscription,
    textImprover,
    dampfAblassen,
    emojiText,
    summarize,
    translate,
};
Q_ENUM_NS(Type)

} // namespace Workflows

// The namespace only gives the enum its meta-object, so that the views know it by name.
using WorkflowType = Workflows::Type;

/// Where speech becomes text: the OpenAI transcription client or the on-device engine.
enum class TranscriptionBackend { remote, local };

/// How a workflow was started: with the popover (a row, or a hotkey in toggle mode), or by a
/// hotkey in hold mode without the popover.
enum class WorkflowLaunchSource { manual, hotkeyBackground };

/// Hold: record while the combination is held. Toggle: a second press ends the recording.
enum class HotkeyMode { hold, toggle };

std::span<const WorkflowType> allWorkflowTypes();
/// All workflows but local transcription: the popover's rows and the per-workflow settings.
std::span<const WorkflowType> mainMenuWorkflowTypes();

QString rawValue(WorkflowType type);
/// The workflow's built-in name ("Dictane", "Dictane Lokal", "Dictane+", ...), shown wherever the
/// user has not named it.
QString builtInName(WorkflowType type);
/// Exactly the seven raw values, case-sensitive and untrimmed; anything else gives none.
std::optional<WorkflowType> workflowTypeFromRaw(const QString &raw);

QString rawValue(TranscriptionBackend backend);
std::optional<TranscriptionBackend> transcriptionBackendFromRaw(const QString &raw);

QString rawValue(HotkeyMode mode);
std::optional<HotkeyMode> hotkeyModeFromRaw(const QString &raw);
std::span<const HotkeyMode> allHotkeyModes();
