#pragma once

#include "Services/LLMBackend.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stop_token>

/// The blocking calls of the speech and language services that a dictation or a file import makes,
/// gathered so that the workflows and the import controller can be run against fakes. Each call
/// blocks a worker thread and throws the service's own error, or `Cancelled` when the stop token
/// ended it. liveServiceCalls() binds the
/// program's real services.
struct ServiceCalls {
    /// OpenAI transcription of a dictation recording; the recording stays where it is.
    using Transcribe = std::function<QString(const QString &audioPath, const QStringList &customTerms,
        const std::optional<QString> &language, std::stop_token stop)>;
    /// On-device transcription with the named model.
    using TranscribeLocally = std::function<QString(
        const QString &audioPath, const QString &language, const QString &modelName, std::stop_token stop)>;
    /// One OpenAI chat completion: the prompt as system message, the text as user message.
    using CompleteOpenAI = std::function<QString(const QString &text, const QString &systemPrompt,
        RewriteModel model, double temperature, std::stop_token stop)>;
    /// One chat with the local Ollama server.
    using CompleteOllama = std::function<QString(const QString &text, const QString &systemPrompt,
        const QString &model, double temperature, std::stop_token stop)>;

    Transcribe transcribe;
    /// OpenAI transcription of an imported file; the file stays in place.
    Transcribe transcribeFile;
    TranscribeLocally transcribeLocally;
    CompleteOpenAI completeOpenAI;
    CompleteOllama completeOllama;
};
