#pragma once

#include "Features/Workflows/Model/Settings.h"
#include "Platform/HttpClient.h"
#include "Services/LLMBackend.h"
#include "Services/LLMError.h"
#include "Services/OllamaService.h"
#include "Services/OpenAIAPI.h"

#include <QStringList>
#include <QUrl>

#include <memory>
#include <stop_token>

/// Rewrites a dictated text with a language model: OpenAI's chat API or the local Ollama server,
/// and builds the workflows' instructions for it.
///
/// The two chat calls block until the answer is in; call them on a worker thread. A stop request
/// cancels the request and throws Cancelled. Other errors: LLMError, the transport's HttpError
/// unchanged, and DecodingError for a successful answer of the wrong shape. Nothing of a prompt,
/// a text or an answer is logged. Several calls may run at once.
class LLMService {
public:
    /// The addresses replace OpenAI's and the Ollama server's in tests.
    explicit LLMService(std::shared_ptr<HttpTransport> transport, QUrl openAIBaseURL = OpenAIAPI::baseURL(),
        QUrl ollamaBaseURL = OllamaService::baseURL());

    /// One OpenAI chat completion: the prompt as the system message, the text as the user message.
    /// Returns the answer trimmed, never empty. Without a stored key: notConfigured, nothing sent.
    QString completeOpenAI(const QString &text, const QString &systemPrompt, RewriteModel model,
        double temperature, std::stop_token stop = {}) const;

    /// One Ollama chat: a fixed writing-assistant persona as the system message; the prompt, a
    /// separator and the text as the user message. Returns the answer trimmed and without a chatty
    /// first line (stripPreamble). A server that is not running gives ollamaUnreachable.
    QString completeOllama(const QString &text, const QString &systemPrompt, const QString &model,
        double temperature, std::stop_token stop = {}) const;

    /// The system message of every Ollama chat.
    static const QString ollamaPersona;
    /// Between the prompt and the dictated text in an Ollama user message.
    static const QString ollamaSeparator;

    /// Drops a first line such as "Hier ist der verbesserte Text:" that small local models put
    /// before their answer; only a line ending with a colon, and only when more lines follow.
    static QString stripPreamble(const QString &text);

    // The instructions of the rewriting workflows. Pure functions, callable from any thread.

    /// Text improvement: the user's own prompt when it holds more than blanks, else the built-in
    /// one with tone and context; the custom terms in either case.
    static QString buildSystemPrompt(const TextImprovementSettings &settings);
    static QString buildEmojiSystemPrompt(EmojiTextSettings::EmojiDensity density);
    static QString buildSummarySystemPrompt(
        const SummarizeSettings &settings, const QStringList &customTerms);
    /// The one English instruction: it names the target language three times.
    static QString buildTranslateSystemPrompt(
        const TranslateSettings &settings, const QStringList &customTerms);

private:
    HttpClient m_openAIClient;
    HttpClient m_ollamaClient;
    QUrl m_chatCompletionsURL;
    QUrl m_ollamaChatURL;
};
