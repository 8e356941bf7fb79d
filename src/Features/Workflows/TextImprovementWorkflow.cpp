/*
 * Builds a dictation whose transcript is rewritten by an improvement step made from the settings.
 */
#include "Features/Workflows/TextImprovementWorkflow.h"

// The custom terms come from the settings too. Moving settings into m_settings is sound only
// because the base is initialised first.
TextImprovementWorkflow::TextImprovementWorkflow(TextImprovementSettings settings, QString language,
    LLMBackend llmBackend, TranscriptionBackend transcriptionBackend, QString localModelName,
    std::unique_ptr<AudioRecorder> recorder, ServiceCalls services, QObject *parent)
    : DictationWorkflow(rewritingRecipe(WorkflowType::textImprover, { .step = textImprovementStep(settings) },
                            settings.customTerms, language, language, std::move(llmBackend),
                            transcriptionBackend, std::move(localModelName)),
        std::move(recorder), std::move(services), parent)
    , m_settings(std::move(settings))
{ }
