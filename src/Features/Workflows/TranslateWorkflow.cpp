/*
 * Builds a dictation whose transcript is rewritten by a translation step made from the settings.
 */
#include "Features/Workflows/TranslateWorkflow.h"

// Takes no language, unlike the other workflows: std::nullopt leaves it open for the remote
// service, and "de" goes to the local engine.
TranslateWorkflow::TranslateWorkflow(TranslateSettings settings, QStringList customTerms,
    LLMBackend llmBackend, TranscriptionBackend transcriptionBackend, QString localModelName,
    std::unique_ptr<AudioRecorder> recorder, ServiceCalls services, QObject *parent)
    : DictationWorkflow(
        rewritingRecipe(WorkflowType::translate, { .step = translationStep(settings, customTerms) },
            customTerms, std::nullopt, QStringLiteral("de"), std::move(llmBackend), transcriptionBackend,
            std::move(localModelName)),
        std::move(recorder), std::move(services), parent)
    , m_settings(std::move(settings))
{ }
