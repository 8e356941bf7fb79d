/*
 * Asks a local Ollama server for its model names in one bounded request and turns every standard
 * exception or unsuitable answer into an empty list.
 */
#include "Services/OllamaService.h"

#include "Services/JsonDecoding.h"

using namespace std::chrono_literals;

QUrl OllamaService::baseURL()
{
    return QUrl(QStringLiteral("http://127.0.0.1:11434/"));
}

OllamaService::OllamaService(std::shared_ptr<HttpTransport> transport, QUrl serverURL)
    : m_probe(std::move(transport), { .idleTimeout = 3s, .totalTimeout = 3s })
    , m_serverURL(std::move(serverURL))
{ }

QStringList OllamaService::installedModels(std::stop_token stop) const
{
    try {
        const HttpResponse response = m_probe.send(
            { .url = urlByAppendingPath(m_serverURL, QStringLiteral("api/tags")) }, std::move(stop));
        // Another program may hold the port and answer 200 with a web page, so the media type is
        // checked before parsing.
        if (response.status != 200 || !response.hasMediaType("application/json"))
            return {};
        QStringList names;
        const JsonDecoding::Value root = JsonDecoding::object(response.body);
        // The list is all or nothing: if the third entry has no name, the two names already
        // gathered are dropped too.
        for (const auto &entry : JsonDecoding::requiredArray(root, "models"))
            names.append(JsonDecoding::requiredString(JsonDecoding::objectElement(entry), "name"));
        return names;
    } catch (const std::exception &) {
        // A stopped server and one without models look alike to the caller, by design.
        return {};
    }
}
