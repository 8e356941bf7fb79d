#pragma once

#include "Features/Workflows/DictationWorkflow.h"
#include "Features/Workflows/Model/Settings.h"
#include "Services/LLMBackend.h"
#include "Services/ServiceCalls.h"

#include <QStringList>

#include <memory>

/// Everything a workflow takes from the application's settings, copied when it is built so that
/// later changes do not reach a running workflow.
struct WorkflowSetup {
    TextImprovementSettings textImprovementSettings;
    DampfAblassenSettings dampfAblassenSettings;
    EmojiTextSettings emojiTextSettings;
    SummarizeSettings summarizeSettings;
    TranslateSettings translateSettings;
    /// The program's one list of custom terms.
    QStringList customTerms;
    /// Language code for speech-to-text.
    QString language;
    /// Model folder name for the on-device service, already normalised.
    QString localModelName;
    /// Where plain dictation is transcribed; local transcription is always on the device.
    TranscriptionBackend transcriptionBackend = TranscriptionBackend::remote;
    LLMBackend llmBackend;
};

/// Builds the workflow object of `type`: idle, without callbacks, owning `recorder`. The caller
/// installs the callbacks, starts `workflow->recorder()` and then sets the first running phase.
std::unique_ptr<DictationWorkflow> makeWorkflow(WorkflowType type, const WorkflowSetup &setup,
    std::unique_ptr<AudioRecorder> recorder, ServiceCalls services);
