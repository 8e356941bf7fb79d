#pragma once

#include <QString>

#include <optional>

/// Where a rewrite goes: the local Ollama server with a model, or OpenAI's chat API.
class LLMBackend {
public:
    static LLMBackend ollama(QString model) { return LLMBackend(std::move(model)); }
    static LLMBackend openAI() { return LLMBackend(std::nullopt); }

    bool isOllama() const noexcept { return m_ollamaModel.has_value(); }
    /// The Ollama model name; empty for OpenAI.
    QString ollamaModel() const { return m_ollamaModel.value_or(QString()); }

    friend bool operator==(const LLMBackend &, const LLMBackend &) = default;

private:
    explicit LLMBackend(std::optional<QString> ollamaModel)
        : m_ollamaModel(std::move(ollamaModel))
    { }

    std::optional<QString> m_ollamaModel;
};

/// The OpenAI chat model of a rewrite.
enum class RewriteModel {
    standard, ///< "gpt-4o-mini"
    strong, ///< "gpt-4o", for the rant workflow
};

/// The model identifier sent as "model".
QString rawValue(RewriteModel model);
