/*
 * Supplies only the recipe for adding emojis, a rewrite at temperature 0.3 whose prompt is built
 * once, from the density set at construction; DictationWorkflow does the rest.
 */
#include "Features/Workflows/EmojiTextWorkflow.h"

#include "Services/LLMService.h"

// No openAIModel is named, so Rewrite's default, RewriteModel::standard, applies. An answer equal
// to the no-recording token ends the run in an error.
EmojiTextWorkflow::EmojiTextWorkflow(EmojiTextSettings settings, QStringList customTerms, QString language,
    LLMBackend llmBackend, TranscriptionBackend transcriptionBackend, QString localModelName,
    std::unique_ptr<AudioRecorder> recorder, ServiceCalls services, QObject *parent)
    : DictationWorkflow(rewritingRecipe(WorkflowType::emojiText,
                            { .step = { QStringLiteral("Emojis werden eingefügt ..."),
                                  LLMService::buildEmojiSystemPrompt(settings.emojiDensity), 0.3 },
                                .honoursNoRecordingToken = true },
                            std::move(customTerms), language, language, std::move(llmBackend),
                            transcriptionBackend, std::move(localModelName)),
        std::move(recorder), std::move(services), parent)
    , m_settings(std::move(settings))
{ }
