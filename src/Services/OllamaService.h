#pragma once

#include "Platform/HttpClient.h"

#include <QStringList>
#include <QUrl>

#include <memory>
#include <stop_token>

/// Knows where the local Ollama server listens and asks it which models are installed.
class OllamaService {
public:
    /// The Ollama base address: plain HTTP on the loopback interface, port 11434.
    static QUrl baseURL();

    /// `serverURL` replaces the base address in tests.
    explicit OllamaService(std::shared_ptr<HttpTransport> transport, QUrl serverURL = baseURL());

    /// The names of the installed models in the server's order, duplicates and empty names
    /// included; an empty list when the server is not running, answers within 3 s with anything
    /// but a model list, or the stop token fires. Never throws. Blocks: call on a worker thread.
    QStringList installedModels(std::stop_token stop = {}) const;

private:
    HttpClient m_probe;
    QUrl m_serverURL;
};
