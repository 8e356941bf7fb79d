/*
 * Supplies the address and Authorization value for OpenAI requests and reads the message out of
 * error bodies, keeping no state.
 */
#include "Services/OpenAIAPI.h"

#include "Services/DecodingError.h"
#include "Services/JsonDecoding.h"

QUrl OpenAIAPI::baseURL()
{
    return QUrl(QStringLiteral("https://api.openai.com/"));
}

QByteArray OpenAIAPI::authorization(const QString &apiKey)
{
    return "Bearer " + apiKey.toUtf8();
}

std::optional<QString> OpenAIAPI::errorMessage(const QByteArray &body)
{
    try {
        const JsonDecoding::Value root = JsonDecoding::object(body);
        const JsonDecoding::Value *error = JsonDecoding::optionalObject(root, "error");
        return error ? JsonDecoding::optionalString(*error, "message") : std::nullopt;
    } catch (const DecodingError &) {
        // Only a DecodingError becomes "no message"; any other exception still reaches the caller.
        return std::nullopt;
    }
}
