#include "Services/LiveServiceCalls.h"

#include "Services/LLMService.h"
#include "Services/LocalTranscriptionService.h"
#include "Services/TranscriptionService.h"

ServiceCalls liveServiceCalls(
    std::shared_ptr<HttpTransport> transport, QUrl openAIBaseURL, QUrl ollamaBaseURL)
{
    // Shared by every copy of the calls, so that a run on a worker thread keeps its client alive.
    auto transcription = std::make_shared<const TranscriptionService>(transport, openAIBaseURL);
    auto llm = std::make_shared<const LLMService>(transport, openAIBaseURL, ollamaBaseURL);
    return ServiceCalls {
        .transcribe =
            [transcription](const QString &audioPath, const QStringList &customTerms,
                const std::optional<QString> &language, std::stop_token stop) {
                return transcription->transcribe(audioPath, customTerms, language, stop);
            },
        .transcribeFile =
            [transcription](const QString &path, const QStringList &customTerms,
                const std::optional<QString> &language, std::stop_token stop) {
                return transcription->transcribeFile(path, customTerms, language, stop);
            },
        .transcribeLocally =
            [](const QString &audioPath, const QString &language, const QString &modelName,
                std::stop_token stop) {
                return LocalTranscriptionService::shared().transcribe(audioPath, language, modelName, stop);
            },
        .completeOpenAI =
            [llm](const QString &text, const QString &systemPrompt, RewriteModel model, double temperature,
                std::stop_token stop) {
                return llm->completeOpenAI(text, systemPrompt, model, temperature, stop);
            },
        .completeOllama =
            [llm](const QString &text, const QString &systemPrompt, const QString &model, double temperature,
                std::stop_token stop) {
                return llm->completeOllama(text, systemPrompt, model, temperature, stop);
            },
    };
}
