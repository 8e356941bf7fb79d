/*
 * Holds the lists of workflows and hotkey modes and translates workflow types, backends and modes
 * to raw text and back. The raw texts are written down only in the rawValue functions; reading
 * searches a case list for the value whose rawValue matches, so both directions agree.
 */
#include "Features/Workflows/Model/WorkflowType.h"

#include <array>

namespace {

// Also what workflowTypeFromRaw searches: a type missing here would have a raw value but could not
// be read back.
constexpr std::array allTypes{
    WorkflowType::transcription, WorkflowType::localTranscription, WorkflowType::textImprover,
    WorkflowType::dampfAblassen, WorkflowType::emojiText,          WorkflowType::summarize,
    WorkflowType::translate,
};

constexpr std::array mainMenuTypes{
    WorkflowType::transcription, WorkflowType::textImprover, WorkflowType::dampfAblassen,
    WorkflowType::emojiText,     WorkflowType::summarize,    WorkflowType::translate,
};

constexpr std::array allModes{HotkeyMode::hold, HotkeyMode::toggle};

// Compares exactly and takes the first match: "hold" gives HotkeyMode::hold, while "Hold" matches
// no case and gives none.
template <typename Enum, std::size_t N>
std::optional<Enum> fromRaw(const std::array<Enum, N> &cases, const QString &raw)
{
    for (Enum value : cases) {
        if (rawValue(value) == raw)
            return value;
    }
    return std::nullopt;
}

} // namespace

// The spans view constant arrays with static lifetime, so they stay valid after the call.
std::span<const WorkflowType> allWorkflowTypes() { return allTypes; }
std::span<const WorkflowType> mainMenuWorkflowTypes() { return mainMenuTypes; }
std::span<const HotkeyMode> allHotkeyModes() { return allModes; }

QString rawValue(WorkflowType type)
{
    switch (type) {
    case WorkflowType::transcription: return QStringLiteral("transcription");
    case WorkflowType::localTranscription: return QStringLiteral("localTranscription");
    case WorkflowType::textImprover: return QStringLiteral("textImprover");
    case WorkflowType::dampfAblassen: return QStringLiteral("dampfAblassen");
    case WorkflowType::emojiText: return QStringLiteral("emojiText");
    case WorkflowType::summarize: return QStringLiteral("summarize");
    case WorkflowType::translate: return QStringLiteral("translate");
    }
    // Reached only by a value that has no case above.
    return {};
}

QString builtInName(WorkflowType type)
{
    switch (type) {
    case WorkflowType::transcription: return QStringLiteral("Dictane");
    case WorkflowType::localTranscription: return QStringLiteral("Dictane Lokal");
    case WorkflowType::textImprover: return QStringLiteral("Dictane+");
    case WorkflowType::dampfAblassen: return QStringLiteral("Dictane $%&!");
    case WorkflowType::emojiText: return QStringLiteral("Dictane :)");
    case WorkflowType::summarize: return QStringLiteral("Dictane TL;DR");
    case WorkflowType::translate: return QStringLiteral("Dictane Übersetzen");
    }
    return QStringLiteral("Dictane");
}

std::optional<WorkflowType> workflowTypeFromRaw(const QString &raw) { return fromRaw(allTypes, raw); }

// Whatever is not remote gives "local", so a third backend would need its own branch.
QString rawValue(TranscriptionBackend backend)
{
    return backend == TranscriptionBackend::remote ? QStringLiteral("remote") : QStringLiteral("local");
}

std::optional<TranscriptionBackend> transcriptionBackendFromRaw(const QString &raw)
{
    // Backends have no shared case list, so one is built on the spot; the result is a copy and
    // does not depend on this temporary array.
    return fromRaw(std::array{TranscriptionBackend::remote, TranscriptionBackend::local}, raw);
}

QString rawValue(HotkeyMode mode)
{
    return mode == HotkeyMode::hold ? QStringLiteral("hold") : QStringLiteral("toggle");
}

std::optional<HotkeyMode> hotkeyModeFromRaw(const QString &raw) { return fromRaw(allModes, raw); }
