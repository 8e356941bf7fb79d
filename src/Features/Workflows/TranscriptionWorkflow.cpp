/*
 * Sets up a dictation without a rewrite step, for either transcription backend.
 */
#include "Features/Workflows/TranscriptionWorkflow.h"

// The step text follows the backend, not the type: a transcription run on the local backend also
// shows "Wird lokal transkribiert ...". One language serves both backends, so it is copied, while
// the terms and model name are moved.
TranscriptionWorkflow::TranscriptionWorkflow(WorkflowType type, QStringList customTerms, QString language,
    TranscriptionBackend backend, QString localModelName, std::unique_ptr<AudioRecorder> recorder,
    ServiceCalls services, QObject *parent)
    : DictationWorkflow(
        Recipe {
            .type = type,
            .transcribingStepText = backend == TranscriptionBackend::local
                ? QStringLiteral("Wird lokal transkribiert ...")
                : QStringLiteral("Wird transkribiert ..."),
            .customTerms = std::move(customTerms),
            .remoteLanguage = language,
            .localLanguage = language,
            .transcriptionBackend = backend,
            .localModelName = std::move(localModelName),
            .llmBackend = LLMBackend::openAI(),
            .rewrite = std::nullopt,
            .logsTimings = true,
        },
        std::move(recorder), std::move(services), parent)
{ }
