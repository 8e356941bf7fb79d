#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

/// What the OpenAI clients share: the API's address and the shape of its error answers.
class OpenAIAPI {
public:
    OpenAIAPI() = delete;

    /// "https://api.openai.com/"; the clients append "v1/...".
    static QUrl baseURL();

    /// The value of the Authorization header: "Bearer " and the key exactly as stored. The key store
    /// never hands out a key with a line break or another control character.
    static QByteArray authorization(const QString &apiKey);

    /// The message of an error answer {"error": {"message": "..."}}, also when empty; none when the
    /// body is not JSON of that shape or holds no message.
    static std::optional<QString> errorMessage(const QByteArray &body);
};
