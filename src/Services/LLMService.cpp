/*
 * Sends one blocking chat request per call and turns the answer into trimmed text. Both paths
 * build a JSON body, send it through their own client and then check in the same order: status 0,
 * a status other than 200, the media type, the shape of the body and last an empty text. The
 * Ollama path also translates connection failures, looks for an error in a successful answer and
 * strips a chatty first line.
 */
#include "Services/LLMService.h"

#include "Services/DecodingError.h"
#include "Services/JsonDecoding.h"
#include "Services/KeychainService.h"
#include "Services/TextUtilities.h"

#include <algorithm>

using namespace std::chrono_literals;

const QString LLMService::ollamaPersona
    = QStringLiteral("Du bist ein präziser Schreib-Assistent. Du gibst AUSSCHLIESSLICH das fertige Ergebnis "
                     "zurück — kein Vorwort, "
                     "keine Erklärung, keine Anrede, keine Wiederholung der Aufgabe. Behalte die Sprache des "
                     "Eingabetextes bei, außer "
                     "die Aufgabe verlangt ausdrücklich eine Übersetzung.");

const QString LLMService::ollamaSeparator = QStringLiteral("\n\nHier der Text:\n");

namespace {

// The replace handler puts a replacement character where invalid UTF-8 would make dump() throw.
// The -1 keeps the body on one line, and false leaves umlauts as UTF-8 instead of escaping them.
QByteArray jsonBody(const Json &json)
{
    return QByteArray::fromStdString(json.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Json message(const char *role, const QString &content)
{
    // A list of pairs that start with a string becomes a JSON object, here {"role": "user",
    // "content": "..."}, not an array of arrays.
    return Json { { "role", role }, { "content", content.toStdString() } };
}

QString statusMessage(int status)
{
    return QStringLiteral("Status %1").arg(status);
}

/// The first choice's message content; every choice must have the expected shape.
std::optional<QString> openAIContent(const QByteArray &body)
{
    // Must outlive the pointers below, which refer into it.
    const JsonDecoding::Value root = JsonDecoding::object(body);
    const JsonDecoding::Value *choices = JsonDecoding::optionalArray(root, "choices");
    if (!choices)
        return std::nullopt;
    std::optional<QString> first;
    // Later choices are read just to check them: a number as the content of the second one throws,
    // even when the first is fine. An empty array leaves `first` unset, which the caller reports
    // as noContent.
    for (std::size_t i = 0; i < choices->size(); ++i) {
        const JsonDecoding::Value *message
            = JsonDecoding::optionalObject(JsonDecoding::objectElement((*choices)[i]), "message");
        const auto content = message ? JsonDecoding::optionalString(*message, "content") : std::nullopt;
        if (i == 0)
            first = content;
    }
    return first;
}

struct OllamaAnswer {
    std::optional<QString> content;
    std::optional<QString> error;
};

// Serves successful and failed answers alike: {"error": "model not found"} gives an error and no
// content. The texts are copies, so they stay valid after `root` is gone.
OllamaAnswer ollamaAnswer(const QByteArray &body)
{
    const JsonDecoding::Value root = JsonDecoding::object(body);
    const JsonDecoding::Value *message = JsonDecoding::optionalObject(root, "message");
    return { message ? JsonDecoding::optionalString(*message, "content") : std::nullopt,
        JsonDecoding::optionalString(root, "error") };
}

// The tab needs its own test, as Unicode lists it as a control character and not as a space
// separator.
bool isHorizontalWhitespace(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

// For a text of blanks `begin` stops at `end`, and the result is empty.
QString trimmedHorizontally(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isHorizontalWhitespace(text[begin]))
        ++begin;
    while (end > begin && isHorizontalWhitespace(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

} // namespace

// Both clients share the transport, so it is copied: moving it into the first would leave the
// second with a null pointer.
LLMService::LLMService(std::shared_ptr<HttpTransport> transport, QUrl openAIBaseURL, QUrl ollamaBaseURL)
    : m_openAIClient(transport, { .idleTimeout = 45s, .totalTimeout = 45s })
    // Local models on modest hardware may think for minutes before the first byte.
    , m_ollamaClient(transport, { .idleTimeout = 180s, .totalTimeout = 240s })
    , m_chatCompletionsURL(urlByAppendingPath(openAIBaseURL, QStringLiteral("v1/chat/completions")))
    , m_ollamaChatURL(urlByAppendingPath(ollamaBaseURL, QStringLiteral("api/chat")))
{ }

QString LLMService::completeOpenAI(const QString &text, const QString &systemPrompt, RewriteModel model,
    double temperature, std::stop_token stop) const
{
    // Read anew for each request, so a key saved meanwhile counts at once. A locked or unavailable
    // store also gives none and ends as notConfigured.
    const auto apiKey = KeychainService::load(KeychainKey::openAIAPIKey);
    if (!apiKey)
        throw LLMError::notConfigured();

    const Json request {
        { "model", rawValue(model).toStdString() },
        { "messages", Json::array({ message("system", systemPrompt), message("user", text) }) },
        { "temperature", temperature },
    };
    const HttpResponse response
        = m_openAIClient.send({ .method = HttpMethod::post,
                                  .url = m_chatCompletionsURL,
                                  .headers = { { "Authorization", OpenAIAPI::authorization(*apiKey) },
                                      { "Content-Type", "application/json" } },
                                  .body = jsonBody(request) },
            std::move(stop));

    // Checked before the other statuses, which would report it as an API error.
    if (response.status == 0)
        throw LLMError::networkError(QStringLiteral("Keine gültige Antwort"));
    if (response.status != 200) {
        // The service's own explanation wins; without one the user reads, for example, "Status
        // 503".
        if (const auto errorMessage = OpenAIAPI::errorMessage(response.body))
            throw LLMError::apiError(*errorMessage);
        throw LLMError::apiError(statusMessage(response.status));
    }
    // Comes after the status check, so an HTML error page with status 502 is reported by its
    // status and not as an invalid answer.
    if (!response.hasMediaType("application/json"))
        throw LLMError::networkError(QStringLiteral("Keine gültige Antwort"));
    const auto content = openAIContent(response.body);
    // Missing content, null and a text that trims to nothing all end in noContent.
    const QString answer = content ? trimmedWhitespaceAndNewlines(*content) : QString();
    if (answer.isEmpty())
        throw LLMError::noContent();
    return answer;
}

QString LLMService::completeOllama(const QString &text, const QString &systemPrompt, const QString &model,
    double temperature, std::stop_token stop) const
{
    // The workflow's prompt travels in the user message, because the system message holds the
    // persona. Without "stream": false Ollama answers with a series of JSON objects, which the
    // single parse below would refuse. It takes the temperature inside "options", not at the top
    // level.
    const Json request {
        { "model", model.toStdString() },
        { "messages",
            Json::array({ message("system", ollamaPersona),
                message("user", systemPrompt + ollamaSeparator + text) }) },
        { "stream", false },
        { "options", Json { { "temperature", temperature } } },
    };
    HttpResponse response;
    try {
        response = m_ollamaClient.send({ .method = HttpMethod::post,
                                           .url = m_ollamaChatURL,
                                           .headers = { { "Content-Type", "application/json" } },
                                           .body = jsonBody(request) },
            std::move(stop));
    } catch (const HttpError &error) {
        // These two kinds mean that no server was reached; the other kinds go on unchanged through
        // the bare throw.
        if (error.kind() == HttpErrorKind::cannotConnectToHost
            || error.kind() == HttpErrorKind::cannotFindHost)
            throw LLMError::ollamaUnreachable();
        throw;
    }

    if (response.status == 0)
        throw LLMError::networkError(QStringLiteral("Keine gültige Antwort"));
    if (response.status != 200) {
        std::optional<QString> error;
        // A failed request may bring a body that is not JSON. That must not hide the failure, so
        // the decoding error is dropped and the status is reported.
        try {
            error = ollamaAnswer(response.body).error;
        } catch (const DecodingError &) { }
        throw LLMError::apiError(error ? *error : statusMessage(response.status));
    }
    if (!response.hasMediaType("application/json"))
        throw LLMError::networkError(QStringLiteral("Keine gültige Antwort"));
    const OllamaAnswer answer = ollamaAnswer(response.body);
    // Tested before the content, so text that arrives along with an error is not passed off as an
    // answer. An empty error text is ignored.
    if (answer.error && !answer.error->isEmpty())
        throw LLMError::apiError(*answer.error);
    const QString content = answer.content ? trimmedWhitespaceAndNewlines(*answer.content) : QString();
    if (content.isEmpty())
        throw LLMError::noContent();
    // Trimming first matters: a lone "Hier ist der Text:" with blank lines after it is then a
    // single line and is kept, and the remaining lines always hold some text.
    return stripPreamble(content);
}

QString LLMService::stripPreamble(const QString &text)
{
    // Must be lower case, as they are compared with the lower-cased first line.
    static constexpr QStringView prefixes[] = {
        u"hier ist",
        u"hier eine",
        u"hier der",
        u"hier die",
        u"here is",
        u"here's",
        u"here are",
        u"sure,",
        u"natürlich",
        u"gerne",
        u"ich schlage vor",
        u"my suggestion",
        u"vorschlag",
        u"umformuliert",
        u"rewritten",
    };
    const QStringList lines = text.split(QLatin1Char('\n'));
    // split() gives at least one entry even for an empty text, so first() is valid.
    const QString firstLine = trimmedHorizontally(lines.first().toLower());
    const bool isPreamble = std::any_of(std::begin(prefixes), std::end(prefixes),
        [&](QStringView prefix) { return firstLine.startsWith(prefix); });
    // All three signs are needed: "Gerne:\nHallo" becomes "Hallo", but "Gerne komme ich.\nBis
    // dann" stays whole for want of a colon.
    if (!isPreamble || !firstLine.endsWith(QLatin1Char(':')) || lines.size() < 2)
        return text;
    // Joined from the original lines, so the lower-casing does not reach the result.
    return trimmedWhitespaceAndNewlines(lines.mid(1).join(QLatin1Char('\n')));
}
