#include "Services/TranscriptionService.h"

#include "Services/FileReadError.h"
#include "Services/KeychainService.h"
#include "Services/TextUtilities.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QUuid>

using namespace std::chrono_literals;

struct TranscriptionService::Upload {
    QUrl url;
    QString apiKey;
    QString path;
    QByteArray fileName;
    QByteArray mimeType;
    QStringList customTerms;
    std::optional<QString> language;
};

namespace {

/// The name as a quoted-string of a Content-Disposition header: a quote or backslash escaped,
/// control characters (a CR or LF would end the header) dropped; ordinary names pass unchanged.
QByteArray quotableFileName(const QString &name)
{
    QString safe;
    safe.reserve(name.size());
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control)
            continue;
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            safe += QLatin1Char('\\');
        safe += c;
    }
    return safe.toUtf8();
}

QByteArray multipartBody(const QByteArray &boundary, const QByteArray &fileName, const QByteArray &mimeType,
    const QByteArray &fileBytes, const QStringList &customTerms, const std::optional<QString> &language)
{
    QByteArray body;
    body.reserve(fileBytes.size() + 1024);
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"" + fileName + "\"\r\n";
    body += "Content-Type: " + mimeType + "\r\n\r\n";
    body += fileBytes;
    body += "\r\n";
    const auto field = [&](const char *name, const QByteArray &value) {
        body += "--" + boundary + "\r\n";
        body += QByteArray("Content-Disposition: form-data; name=\"") + name + "\"\r\n\r\n";
        body += value + "\r\n";
    };
    field("model", "whisper-1");
    field("response_format", "text");
    // Terms go as they are, empty ones included: the list is the user's own.
    if (!customTerms.isEmpty())
        field("prompt",
            (QStringLiteral("Eigennamen und Begriffe: ") + customTerms.join(QStringLiteral(", "))).toUtf8());
    if (language) {
        const QString trimmed = trimmedWhitespaceAndNewlines(*language);
        if (!trimmed.isEmpty())
            field("language", trimmed.toUtf8());
    }
    body += "--" + boundary + "--\r\n";
    return body;
}

QString transcript(const HttpResponse &response)
{
    if (response.status == 0)
        throw TranscriptionError::networkError(QStringLiteral("Ungueltige Antwort"));
    if (response.status != 200) {
        if (const auto message = OpenAIAPI::errorMessage(response.body))
            throw TranscriptionError::apiError(*message, response.status);
        throw TranscriptionError::apiError(QStringLiteral("Status %1").arg(response.status), response.status);
    }
    // The text format was asked for; a 200 of another type (a captive portal's login page) is no
    // transcript, however readable its body.
    if (!response.hasMediaType("text/plain"))
        throw TranscriptionError::networkError(QStringLiteral("Ungueltige Antwort"));
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = trimmedWhitespaceAndNewlines(decoder.decode(response.body));
    if (decoder.hasError() || text.isEmpty())
        throw TranscriptionError::apiError(QStringLiteral("Transkription fehlgeschlagen"));
    return text;
}

} // namespace

TranscriptionService::TranscriptionService(std::shared_ptr<HttpTransport> transport, QUrl apiBaseURL)
    : m_transport(std::move(transport))
    , m_recordingClient(m_transport, { .idleTimeout = 60s, .totalTimeout = 60s })
    , m_transcriptionsURL(urlByAppendingPath(apiBaseURL, QStringLiteral("v1/audio/transcriptions")))
{ }

QString TranscriptionService::transcribe(const QString &audioPath, const QStringList &customTerms,
    const std::optional<QString> &language, std::stop_token stop) const
{
    const auto apiKey = KeychainService::load(KeychainKey::openAIAPIKey);
    if (!apiKey)
        throw TranscriptionError::notConfigured();
    return upload(m_recordingClient,
        { .url = m_transcriptionsURL,
            .apiKey = *apiKey,
            .path = audioPath,
            .fileName = "audio.m4a",
            .mimeType = "audio/m4a",
            .customTerms = customTerms,
            .language = language },
        std::move(stop));
}

QString TranscriptionService::transcribeFile(const QString &path, const QStringList &customTerms,
    const std::optional<QString> &language, std::stop_token stop) const
{
    const auto apiKey = KeychainService::load(KeychainKey::openAIAPIKey);
    if (!apiKey)
        throw TranscriptionError::notConfigured();
    const QFileInfo file(path);
    // Imports may be long recordings: a client of their own with longer time-outs.
    const HttpClient importClient(m_transport, { .idleTimeout = 180s, .totalTimeout = 300s });
    return upload(importClient,
        { .url = m_transcriptionsURL,
            .apiKey = *apiKey,
            .path = path,
            .fileName = quotableFileName(file.fileName()),
            .mimeType = mimeType(file.suffix().toLower()).toUtf8(),
            .customTerms = customTerms,
            .language = language },
        std::move(stop));
}

QString TranscriptionService::upload(const HttpClient &client, const Upload &upload, std::stop_token stop)
{
    const QByteArray boundary = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
    QFile file(upload.path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileReadError(upload.path);
    const QByteArray fileBytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileReadError(upload.path);

    const HttpRequest request {
        .method = HttpMethod::post,
        .url = upload.url,
        .headers = { { "Authorization", OpenAIAPI::authorization(upload.apiKey) },
            { "Content-Type", "multipart/form-data; boundary=" + boundary },
            { "Accept", "text/plain, application/json" } },
        .body = multipartBody(
            boundary, upload.fileName, upload.mimeType, fileBytes, upload.customTerms, upload.language),
    };
    return transcript(client.send(request, std::move(stop)));
}

const QStringList &TranscriptionService::supportedFileExtensions()
{
    static const QStringList extensions {
        QStringLiteral("m4a"),
        QStringLiteral("mp3"),
        QStringLiteral("wav"),
        QStringLiteral("aac"),
        QStringLiteral("flac"),
        QStringLiteral("ogg"),
        QStringLiteral("oga"),
        QStringLiteral("opus"),
        QStringLiteral("mp4"),
        QStringLiteral("mpeg"),
        QStringLiteral("mpga"),
        QStringLiteral("webm"),
    };
    return extensions;
}

QString TranscriptionService::mimeType(const QString &extension)
{
    static const std::pair<const char *, const char *> table[] = {
        { "m4a", "audio/m4a" },
        { "mp3", "audio/mpeg" },
        { "mpga", "audio/mpeg" },
        { "wav", "audio/wav" },
        { "aac", "audio/aac" },
        { "flac", "audio/flac" },
        { "ogg", "audio/ogg" },
        { "oga", "audio/ogg" },
        { "opus", "audio/opus" },
        { "mp4", "audio/mp4" },
        { "mpeg", "audio/mpeg" },
        { "webm", "audio/webm" },
    };
    const QString lower = extension.toLower();
    for (const auto &[name, type] : table) {
        if (lower == QLatin1String(name))
            return QString::fromLatin1(type);
    }
    return QStringLiteral("audio/mpeg");
}
