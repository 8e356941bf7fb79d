#pragma once

#include "Features/Workflows/Model/Settings.h"
#include "Features/Workflows/Model/Workflow.h"

#include <QStringList>

#include <memory>
#include <optional>

/// Everything a workflow takes from the settings, copied at its start so that later changes do
/// not reach a running workflow.
struct WorkflowRequest {
    WorkflowType type = WorkflowType::transcription;
    /// The program's one list of custom terms.
    QStringList customTerms;
    QString language;
    /// The selected on-device model, normalised.
    QString localModelName;
    /// Where plain dictation is transcribed; local transcription is always on the device.
    TranscriptionBackend transcriptionBackend = TranscriptionBackend::remote;
    /// The Ollama model of the rewriting step; none: OpenAI.
    std::optional<QString> ollamaModel;
    TextImprovementSettings textImprovementSettings;
    DampfAblassenSettings dampfAblassenSettings;
    EmojiTextSettings emojiTextSettings;
    SummarizeSettings summarizeSettings;
    TranslateSettings translateSettings;
};

/// Builds the workflow object of one start and starts its recording. The application state
/// owns the object; the launcher only makes it.
class WorkflowLauncher {
public:
    virtual ~WorkflowLauncher() = default;

    /// An idle workflow of `request.type` with a recorder of its own and no callbacks.
    virtual std::unique_ptr<Workflow> make(const WorkflowRequest &request) = 0;
    /// Starts the recorder of a workflow made by make(); returns the recorder's message when it
    /// could not start.
    virtual std::optional<QString> startRecording(Workflow &workflow) = 0;
};
