#include "Features/Workflows/WorkflowFactory.h"

#include "Features/Workflows/DampfAblassenWorkflow.h"
#include "Features/Workflows/EmojiTextWorkflow.h"
#include "Features/Workflows/SummarizeWorkflow.h"
#include "Features/Workflows/TextImprovementWorkflow.h"
#include "Features/Workflows/TranscriptionWorkflow.h"
#include "Features/Workflows/TranslateWorkflow.h"

std::unique_ptr<DictationWorkflow> makeWorkflow(WorkflowType type, const WorkflowSetup &setup,
    std::unique_ptr<AudioRecorder> recorder, ServiceCalls services)
{
    const WorkflowSetup &s = setup;
    switch (type) {
    case WorkflowType::transcription:
    case WorkflowType::localTranscription:
        return std::make_unique<TranscriptionWorkflow>(type, s.customTerms, s.language,
            type == WorkflowType::localTranscription ? TranscriptionBackend::local : s.transcriptionBackend,
            s.localModelName, std::move(recorder), std::move(services));
    case WorkflowType::textImprover:
        return std::make_unique<TextImprovementWorkflow>(s.textImprovementSettings, s.language, s.llmBackend,
            s.transcriptionBackend, s.localModelName, std::move(recorder), std::move(services));
    case WorkflowType::dampfAblassen:
        return std::make_unique<DampfAblassenWorkflow>(s.dampfAblassenSettings, s.customTerms, s.language,
            s.llmBackend, s.transcriptionBackend, s.localModelName, std::move(recorder), std::move(services));
    case WorkflowType::emojiText:
        return std::make_unique<EmojiTextWorkflow>(s.emojiTextSettings, s.customTerms, s.language,
            s.llmBackend, s.transcriptionBackend, s.localModelName, std::move(recorder), std::move(services));
    case WorkflowType::summarize:
        return std::make_unique<SummarizeWorkflow>(s.summarizeSettings, s.customTerms, s.language,
            s.llmBackend, s.transcriptionBackend, s.localModelName, std::move(recorder), std::move(services));
    case WorkflowType::translate:
        return std::make_unique<TranslateWorkflow>(s.translateSettings, s.customTerms, s.llmBackend,
            s.transcriptionBackend, s.localModelName, std::move(recorder), std::move(services));
    }
    return nullptr;
}
