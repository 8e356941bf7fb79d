#pragma once

#include "Platform/HttpClient.h"
#include "Services/OllamaService.h"
#include "Services/OpenAIAPI.h"
#include "Services/ServiceCalls.h"

#include <QUrl>

#include <memory>

/// The program's services on `transport`: OpenAI transcription and chat, the Ollama chat, and
/// the shared on-device transcription service. The addresses replace OpenAI's and the Ollama
/// server's in tests.
ServiceCalls liveServiceCalls(std::shared_ptr<HttpTransport> transport,
    QUrl openAIBaseURL = OpenAIAPI::baseURL(), QUrl ollamaBaseURL = OllamaService::baseURL());
