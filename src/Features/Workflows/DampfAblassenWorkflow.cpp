/*
 * Supplies only the recipe of this workflow, a rewrite with the settings' own prompt at
 * temperature 0.4; recording, transcription and delivery run in DictationWorkflow.
 */
#include "Features/Workflows/DampfAblassenWorkflow.h"

// The base is initialised before m_settings, so the prompt is read before settings is moved from.
// The language goes in twice, as remote hint and local code.
DampfAblassenWorkflow::DampfAblassenWorkflow(DampfAblassenSettings settings, QStringList customTerms,
    QString language, LLMBackend llmBackend, TranscriptionBackend transcriptionBackend,
    QString localModelName, std::unique_ptr<AudioRecorder> recorder, ServiceCalls services, QObject *parent)
    : DictationWorkflow(rewritingRecipe(WorkflowType::dampfAblassen,
                            { .step = { QStringLiteral("Wird umformuliert ..."), settings.systemPrompt, 0.4 },
                                .openAIModel = RewriteModel::strong,
                                .honoursNoRecordingToken = true },
                            std::move(customTerms), language, language, std::move(llmBackend),
                            transcriptionBackend, std::move(localModelName)),
        std::move(recorder), std::move(services), parent)
    , m_settings(std::move(settings))
{ }
