#pragma once

#include <QString>

#include <exception>

/// The short name of what made a run fail, for the log: "transcription.apiError",
/// "llm.ollamaUnreachable", "local.noText", "http.timedOut", "local.decodingFailed", ... An error's text
/// never goes to the log: an OpenAI message can quote part of the key, a server may quote the
/// text that was sent.
QString workflowErrorKind(const std::exception_ptr &error);

/// Whether `error` is a local speech model whose file is damaged, which installing it again
/// mends: what the program offers then. Decided on the error's kind, whatever its words.
bool needsLocalModelReinstall(const std::exception_ptr &error);

/// Whether a transcription that failed with `error` may succeed when the same recording is sent
/// again later: no network, a time-out, a broken connection, an answer that was no transcription,
/// too many requests (429), a fault of the server (5xx), a failure of the decoding program that
/// reads it for the local model. A missing model or a recording that was read and refused will fail
/// again, and so will a wrong key until another one is stored.
bool isRetryableTranscriptionFailure(const std::exception_ptr &error);

/// Whether a transcription that failed with `error` may succeed once another API key is stored:
/// OpenAI refused the key (401), or no key could be read.
bool transcriptionFailureNeedsNewKey(const std::exception_ptr &error);
