#pragma once

#include <QString>

#include <exception>

/// The short name of what made a run fail, for the log: "transcription.apiError",
/// "llm.ollamaUnreachable", "local.noText", "http.timedOut", "audioDecode", ... An error's text
/// never goes to the log: an OpenAI message can quote part of the key, a server may quote the
/// text that was sent.
QString workflowErrorKind(const std::exception_ptr &error);
