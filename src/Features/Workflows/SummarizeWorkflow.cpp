/*
 * Builds a dictation whose transcript is rewritten by a summary step made from the settings.
 */
#include "Features/Workflows/SummarizeWorkflow.h"

// The base is initialised before m_settings, so the recipe reads settings before they are moved
// away.
SummarizeWorkflow::SummarizeWorkflow(SummarizeSettings settings, QStringList customTerms, QString language,
    LLMBackend llmBackend, TranscriptionBackend transcriptionBackend, QString localModelName,
    std::unique_ptr<AudioRecorder> recorder, ServiceCalls services, QObject *parent)
    : DictationWorkflow(
        rewritingRecipe(WorkflowType::summarize, { .step = summaryStep(settings, customTerms) }, customTerms,
            language, language, std::move(llmBackend), transcriptionBackend, std::move(localModelName)),
        std::move(recorder), std::move(services), parent)
    , m_settings(std::move(settings))
{ }
