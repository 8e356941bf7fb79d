/*
 * Checks the requests LLMService sends to OpenAI and Ollama and how it turns their answers and
 * failures into a text or an error. LLMServiceTest runs against a fake transport that records
 * calls and plays back set answers, so whole tables of bodies, statuses and content types can be
 * tried. LLMOverLoopbackTest repeats the essential paths with the real curl transport against a
 * local server, where refused connections, time-outs and stops really happen. Both rely on the key
 * that their fixture stores beforehand, unless a test removes or replaces it.
 */
#include "NetworkTestSupport.h"

#include "Fakes/LoopbackServer.h"
#include "Platform/Curl/CurlHttpTransport.h"
#include "Services/DecodingError.h"
#include "Services/LLMService.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Expected both for the faked connection errors and for a port that is really closed, so the two
// paths cannot drift apart.
const QString ollamaUnreachableText
    = QStringLiteral("Lokales Sprachmodell (Ollama) nicht erreichbar. Läuft der Ollama-Server? Starte ihn "
                     "mit »ollama serve« oder über "
                     "den Systemdienst »ollama«.");

struct AnswerCase {
    int status;
    QByteArray body;
    QString outcome; // the text, the error's description, or "<decoding>" for a DecodingError
    // Rows that leave this out are answered as JSON; a row that gives {} is answered with an empty
    // type.
    QByteArray contentType = "application/json";
};

class LLMServiceTest : public NetworkServiceTest {
protected:
    // Folds every expected ending into one string, so that a table can list texts and errors in
    // the same column. The first matching handler wins, which keeps a decoding failure apart from
    // errors with a text for the user. Any other exception leaves the helper and fails the test.
    QString outcomeOf(const std::function<QString()> &call)
    {
        try {
            return call();
        } catch (const DecodingError &) {
            return QStringLiteral("<decoding>");
        } catch (const UserFacingError &error) {
            return error.description();
        }
    }

    // Both addresses end in a slash, and the requests must still contain just one before their
    // path. The hosts are never contacted, since the fake transport answers. It belongs to the
    // base class and so exists before this member is built.
    LLMService m_service { m_http, QUrl(QStringLiteral("https://openai.test/")),
        QUrl(QStringLiteral("http://ollama.test:11434/")) };
};

TEST_F(LLMServiceTest, openAIRequest)
{
    m_http->respondWith(
        200, R"({"choices":[{"message":{"role":"assistant","content":"ok"}}]})", "application/json");

    // The returned text does not matter here; the call is made for the request it leaves in the
    // transport.
    m_service.completeOpenAI(
        QStringLiteral("Text \"zitiert\"\n"), QStringLiteral("Prompt ü"), RewriteModel::standard, 0.3);
    m_service.completeOpenAI(QString(), QString(), RewriteModel::strong, 0.7);

    const auto calls = m_http->calls();
    ASSERT_EQ(calls.size(), 2u);
    const HttpRequest &request = calls[0].request;
    EXPECT_EQ(request.method, HttpMethod::post);
    EXPECT_EQ(request.url, QUrl(QStringLiteral("https://openai.test/v1/chat/completions")));
    // The whole list is compared, so an additional header or another order fails as well.
    const std::vector<std::pair<QByteArray, QByteArray>> headers { { "Authorization", "Bearer sk-test" },
        { "Content-Type", "application/json" } };
    EXPECT_EQ(request.headers, headers);
    // Compared byte for byte, which fixes the order of the members, the spelling of 0.3 and the
    // escaping: quotes and the line break are escaped, while the umlaut stays plain UTF-8. In the
    // raw string, \n is a backslash and an n, as sent.
    EXPECT_EQ(request.body,
        QByteArray(R"({"model":"gpt-4o-mini","messages":[{"role":"system","content":"Prompt ü"},)"
                   R"({"role":"user","content":"Text \"zitiert\"\n"}],"temperature":0.3})"));
    // The strong model changes only the model name. Empty texts are still sent as two messages and
    // not left out.
    EXPECT_EQ(calls[1].request.body,
        QByteArray(R"({"model":"gpt-4o","messages":[{"role":"system","content":""},)"
                   R"({"role":"user","content":""}],"temperature":0.7})"));
    EXPECT_EQ(calls[0].options.idleTimeout, 45s);
    EXPECT_EQ(calls[0].options.totalTimeout, 45s);
    EXPECT_FALSE(calls[0].options.followRedirects);
}

TEST_F(LLMServiceTest, openAIAnswers)
{
    // Some rows look alike but end differently. Missing, null or blank content means no answer,
    // while content of the wrong type is a decoding error, even in a second choice that would not
    // be used. An empty error message is shown as it is; only a missing or unreadable one is
    // replaced by the status. Status 201 fails despite a perfect body, because nothing but 200
    // counts as success.
    const AnswerCase cases[] = {
        { 200, R"({"choices":[{"message":{"content":"  Hallo Welt.\n "}}]})", QStringLiteral("Hallo Welt.") },
        { 200, R"({"choices":[{"message":{"content":"A"}},{"message":{"content":"B"}}]})",
            QStringLiteral("A") },
        // A chatty first line stays: only Ollama answers are cleaned of it.
        { 200, R"({"choices":[{"message":{"content":"Hier ist der Text:\nHallo"}}]})",
            QStringLiteral("Hier ist der Text:\nHallo") },
        { 200, R"({"choices":[]})", QStringLiteral("Keine Antwort erhalten. Bitte nochmal versuchen.") },
        { 200, R"({"choices":[{"message":{"content":null}}]})",
            QStringLiteral("Keine Antwort erhalten. Bitte nochmal versuchen.") },
        { 200, R"({"choices":[{"message":{"content":" \n\t"}}]})",
            QStringLiteral("Keine Antwort erhalten. Bitte nochmal versuchen.") },
        { 200, R"({"id":"x"})", QStringLiteral("Keine Antwort erhalten. Bitte nochmal versuchen.") },
        { 200, "not json", QStringLiteral("<decoding>") },
        { 200, "[]", QStringLiteral("<decoding>") },
        { 200, R"({"choices":[{"message":{"content":5}}]})", QStringLiteral("<decoding>") },
        { 200, R"({"choices":[{"message":{"content":"A"}},7]})", QStringLiteral("<decoding>") },
        { 401, R"({"error":{"message":"Incorrect API key provided"}})",
            QStringLiteral("Fehler vom Sprachmodell: Incorrect API key provided") },
        { 401, R"({"error":{"message":""}})", QStringLiteral("Fehler vom Sprachmodell: ") },
        { 429, R"({"error":{"code":"rate_limit"}})", QStringLiteral("Fehler vom Sprachmodell: Status 429") },
        { 500, "<html>oops</html>", QStringLiteral("Fehler vom Sprachmodell: Status 500") },
        { 201, R"({"choices":[{"message":{"content":"A"}}]})",
            QStringLiteral("Fehler vom Sprachmodell: Status 201") },
        { 0, "", QStringLiteral("Verbindungsproblem: Keine gültige Antwort") },
        // Only JSON was asked for: a captive portal's page, JSON under another name, no type.
        { 200, "<html><body>Anmelden</body></html>", QStringLiteral("Verbindungsproblem: Keine gültige Antwort"),
            "text/html" },
        { 200, R"({"choices":[{"message":{"content":"A"}}]})",
            QStringLiteral("Verbindungsproblem: Keine gültige Antwort"), "text/plain" },
        { 200, R"({"choices":[{"message":{"content":"A"}}]})",
            QStringLiteral("Verbindungsproblem: Keine gültige Antwort"), {} },
        { 200, R"({"choices":[{"message":{"content":"A"}}]})", QStringLiteral("A"),
            "Application/JSON ; charset=utf-8" },
        // An error answer nested far too deep reads as one without a message.
        { 400, QByteArray(100'000, '[') + QByteArray(100'000, ']'), QStringLiteral("Fehler vom Sprachmodell: Status 400") },
        { 400, QByteArray("{\"error\":") + QByteArray(100'000, '{'), QStringLiteral("Fehler vom Sprachmodell: Status 400") },
    };
    for (const AnswerCase &c : cases) {
        m_http->respondWith(c.status, c.body, c.contentType);
        EXPECT_EQ(outcomeOf([&] {
            return m_service.completeOpenAI(
                QStringLiteral("t"), QStringLiteral("p"), RewriteModel::standard, 0.3);
        }),
            c.outcome)
            << c.status << " " << c.body.constData();
    }
}

TEST_F(LLMServiceTest, openAIWithoutAUsableKeySendsNothing)
{
    // An empty key stands for none stored. The other contains a line break, which would end the
    // Authorization header early and start a header of its own, so it has to be treated like a
    // missing key.
    for (const QByteArray &key : { QByteArray(), QByteArray("sk-1\r\nX-Injected: yes") }) {
        if (key.isNull())
            removeKey();
        else
            storeKey(key);
        EXPECT_EQ(outcomeOf([&] { return m_service.completeOpenAI({}, {}, RewriteModel::standard, 0.3); }),
            QStringLiteral("OpenAI API Key fehlt. Bitte in den Einstellungen hinterlegen."));
    }
    // Checked after both rounds: the key is examined before anything reaches the transport, not
    // after a failed request.
    EXPECT_TRUE(m_http->calls().empty());
}

TEST_F(LLMServiceTest, ollamaRequestNeedsNoKey)
{
    // Without a stored key the call must still go through, and the header list below shows that no
    // Authorization is sent.
    removeKey();
    m_http->respondWith(
        200, R"({"message":{"role":"assistant","content":"ok"},"done":true})", "application/json; charset=utf-8");

    m_service.completeOllama(
        QStringLiteral("Diktat"), QStringLiteral("Mach es kurz."), QStringLiteral("llama3.2:3b"), 0.2);

    const FakeHttpTransport::Call call = m_http->calls().at(0);
    EXPECT_EQ(call.request.url, QUrl(QStringLiteral("http://ollama.test:11434/api/chat")));
    const std::vector<std::pair<QByteArray, QByteArray>> headers { { "Content-Type", "application/json" } };
    EXPECT_EQ(call.request.headers, headers);
    // The persona is pasted into the expected JSON without escaping, so the comparison holds only
    // while it contains no quotes, backslashes or line breaks.
    const QByteArray persona = LLMService::ollamaPersona.toUtf8();
    // Unlike with OpenAI, the prompt does not go into the system message: that one holds the
    // persona, and the prompt is put in front of the text in the user message. "stream":false asks
    // for the answer as a single JSON object and not as a series of them.
    EXPECT_EQ(call.request.body,
        R"({"model":"llama3.2:3b","messages":[{"role":"system","content":")" + persona
            + R"("},{"role":"user","content":"Mach es kurz.\n\nHier der Text:\nDiktat"}],)"
              R"("stream":false,"options":{"temperature":0.2}})");
    // Counts UTF-16 units, not bytes. It makes an accidental change of the persona visible, which
    // the body comparison cannot do because it uses the same constant.
    EXPECT_EQ(LLMService::ollamaPersona.size(), 272);
    // Far longer than the 45 s for OpenAI, and with two different limits: 180 s without any data,
    // 240 s for the whole call.
    EXPECT_EQ(call.options.idleTimeout, 180s);
    EXPECT_EQ(call.options.totalTimeout, 240s);
}

TEST_F(LLMServiceTest, ollamaAnswers)
{
    // An opening line is dropped only if text follows it, so "Hier ist der Text:" with nothing but
    // line breaks after it stays as the answer. With status 200 a non-empty error wins over the
    // content and an empty one is ignored; with status 404 even an empty error is shown. An error
    // that is not a string, such as 42, gives way to the status.
    const AnswerCase cases[] = {
        { 200, R"({"message":{"content":" Guten Morgen.\n"}})", QStringLiteral("Guten Morgen.") },
        { 200, R"({"message":{"content":"Hier ist der verbesserte Text:\nGuten Morgen."}})",
            QStringLiteral("Guten Morgen.") },
        { 200, R"({"message":{"content":"Hier ist der Text:\n\n\n"}})",
            QStringLiteral("Hier ist der Text:") },
        { 200, R"({"message":{"content":"Hallo"},"error":""})", QStringLiteral("Hallo") },
        { 200, R"({"message":{"content":"Hallo"},"error":"model is busy"})",
            QStringLiteral("Fehler vom Sprachmodell: model is busy") },
        { 200, R"({"done":true})", QStringLiteral("Keine Antwort erhalten. Bitte nochmal versuchen.") },
        { 200, R"({"message":{"content":"  "}})",
            QStringLiteral("Keine Antwort erhalten. Bitte nochmal versuchen.") },
        { 200, R"({"message":"Hallo"})", QStringLiteral("<decoding>") },
        { 200, "", QStringLiteral("<decoding>") },
        { 404, R"({"error":"model \"llama9\" not found, try pulling it first"})",
            QStringLiteral("Fehler vom Sprachmodell: model \"llama9\" not found, try pulling it first") },
        { 404, R"({"error":""})", QStringLiteral("Fehler vom Sprachmodell: ") },
        { 500, "Internal Server Error", QStringLiteral("Fehler vom Sprachmodell: Status 500") },
        { 400, R"({"error":42})", QStringLiteral("Fehler vom Sprachmodell: Status 400") },
        { 204, "", QStringLiteral("Fehler vom Sprachmodell: Status 204") },
        { 0, "", QStringLiteral("Verbindungsproblem: Keine gültige Antwort") },
        { 200, "<html><body>Anmelden</body></html>", QStringLiteral("Verbindungsproblem: Keine gültige Antwort"),
            "text/html; charset=utf-8" },
        { 200, R"({"message":{"content":"Hallo"}})", QStringLiteral("Verbindungsproblem: Keine gültige Antwort"),
            {} },
        { 200, R"({"message":{"content":"Hallo"}})", QStringLiteral("Verbindungsproblem: Keine gültige Antwort"),
            "application/x-ndjson" },
    };
    for (const AnswerCase &c : cases) {
        m_http->respondWith(c.status, c.body, c.contentType);
        EXPECT_EQ(outcomeOf([&] {
            return m_service.completeOllama(
                QStringLiteral("t"), QStringLiteral("p"), QStringLiteral("m"), 0.2);
        }),
            c.outcome)
            << c.status << " " << c.body.constData();
    }
}

TEST_F(LLMServiceTest, ollamaTransportErrors)
{
    // Only the two kinds that mean no server was reached get the Ollama hint. A time-out or a lost
    // connection happens with a running server too, so those keep their own description.
    const std::pair<HttpErrorKind, QString> cases[] = {
        { HttpErrorKind::cannotConnectToHost, ollamaUnreachableText },
        { HttpErrorKind::cannotFindHost, ollamaUnreachableText },
        { HttpErrorKind::timedOut, HttpError(HttpErrorKind::timedOut).description() },
        { HttpErrorKind::networkConnectionLost,
            HttpError(HttpErrorKind::networkConnectionLost).description() },
    };
    for (const auto &[kind, description] : cases) {
        m_http->failWith(kind);
        EXPECT_EQ(
            failureOf([&] { m_service.completeOllama({}, {}, QStringLiteral("m"), 0.2); }), description);
    }
    // Throws from inside the transport, as a stopped transfer would. Cancelled has to reach the
    // caller unchanged and must not become an error text for the user.
    m_http->respondWith([](const HttpRequest &, std::stop_token) -> HttpResponse { throw Cancelled(); });
    EXPECT_THROW(m_service.completeOllama({}, {}, QStringLiteral("m"), 0.2), Cancelled);
}

TEST(StripPreamble, dropsOnlyAChattyFirstLineThatIntroducesMore)
{
    // The first line goes only if it begins like an introduction, in any case, ends in a colon
    // apart from white space, and has more text after it. The unchanged rows each break one
    // condition: no colon, nothing following, a typographic apostrophe that does not match
    // "Here's", the introduction on a later line, and a line with a colon but no known opening.
    const std::pair<const char *, const char *> cases[] = {
        { "Hier ist der verbesserte Text:\nGuten Morgen.", "Guten Morgen." },
        { "Sure, here you go:\n\nHallo", "Hallo" },
        { "NATÜRLICH! Hier die Version:\nText", "Text" },
        { " \tHere's my take: \nZeile 1\nZeile 2", "Zeile 1\nZeile 2" },
        { "Umformuliert:\n  Hallo  ", "Hallo" },
        // unchanged
        { "Hier ist der Text\nHallo", "Hier ist der Text\nHallo" },
        { "Hier ist der Text:", "Hier ist der Text:" },
        { "Here’s the text:\nHallo", "Here’s the text:\nHallo" },
        { "Hallo\nHier ist der Text:\nWelt", "Hallo\nHier ist der Text:\nWelt" },
        { "Das ist gut:\nHallo", "Das ist gut:\nHallo" },
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(LLMService::stripPreamble(QString::fromUtf8(input)), QString::fromUtf8(expected)) << input;
}

// The real transport against loopback servers: the Ollama error mapping and the stop token.
class LLMOverLoopbackTest : public NetworkServiceTest {
protected:
    LoopbackServer m_server;
    // One transport for all services of a test, and also the one that ShortTimeoutTransport wraps
    // further down.
    std::shared_ptr<CurlHttpTransport> m_curl = std::make_shared<CurlHttpTransport>();
};

TEST_F(LLMOverLoopbackTest, chatsWithBothServers)
{
    // Filled by the handlers on the server's side. Each handler stores its request before it sets
    // the answer, so the copy is complete when the client's call returns.
    httplib::Request openAIRequest;
    httplib::Request ollamaRequest;
    m_server.server().Post(
        "/v1/chat/completions", [&](const httplib::Request &request, httplib::Response &response) {
            openAIRequest = request;
            response.set_content(
                R"({"choices":[{"index":0,"message":{"role":"assistant","content":"Gut."}}]})",
                "application/json");
        });
    m_server.server().Post("/api/chat", [&](const httplib::Request &request, httplib::Response &response) {
        ollamaRequest = request;
        response.set_content(
            R"({"model":"m","message":{"role":"assistant","content":"Gerne helfe ich:\nSehr gut."}})",
            "application/json");
    });
    m_server.start();
    const LLMService service(m_curl, m_server.baseUrl(), m_server.baseUrl());

    EXPECT_EQ(service.completeOpenAI(QStringLiteral("gut"), QStringLiteral("p"), RewriteModel::standard, 0.3),
        QStringLiteral("Gut."));
    // The server's answer starts with "Gerne helfe ich:", which shows that the chatty first line
    // is also removed on the way through the real transport.
    EXPECT_EQ(service.completeOllama(QStringLiteral("gut"), QStringLiteral("p"), QStringLiteral("m"), 0.2),
        QStringLiteral("Sehr gut."));

    EXPECT_EQ(openAIRequest.get_header_value("Authorization"), "Bearer sk-test");
    EXPECT_EQ(openAIRequest.get_header_value("Content-Type"), "application/json");
    // The fixture's key is stored here, unlike in the test without one, and still must not be sent
    // to Ollama.
    EXPECT_FALSE(ollamaRequest.has_header("Authorization"));
    EXPECT_EQ(ollamaRequest.get_header_value("Content-Type"), "application/json");
}

TEST_F(LLMOverLoopbackTest, ollamaNotRunningIsUnreachable)
{
    // Only the Ollama address points to a port where nobody listens; the call below does not use
    // the other one.
    const LLMService service(
        m_curl, m_server.baseUrl(), QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closedLoopbackPort())));
    try {
        service.completeOllama(QStringLiteral("t"), QStringLiteral("p"), QStringLiteral("m"), 0.2);
        // Without this line a call that returns normally would pass the test, because the checks
        // stand in the handler.
        FAIL() << "must throw";
    } catch (const LLMError &error) {
        EXPECT_EQ(error.kind(), LLMError::Kind::ollamaUnreachable);
        EXPECT_EQ(error.description(), ollamaUnreachableText);
    }
}

TEST_F(LLMOverLoopbackTest, stalledOllamaTimesOutAndAStopCancels)
{
    // The server holds every request and keeps their bodies, so that the test knows which ones it
    // holds, and counts the answers it gave. Shared with the handlers, which may outlive the test's
    // body.
    struct Held {
        std::mutex mutex;
        // The plain condition_variable has no wait that takes a stop token, and the stopper thread
        // below needs one.
        std::condition_variable_any arrived;
        std::vector<std::string> bodies;
        // Raised by the handlers outside the mutex, hence atomic.
        std::atomic<int> answered = 0;
    };
    const auto held = std::make_shared<Held>();
    // Holds the shared state by value, so a handler that is still running keeps it alive. The
    // block around the lock ends before the stall; otherwise one held request would keep the next
    // handler and the stopper waiting for the mutex.
    const auto hold = [held, this](const httplib::Request &request, httplib::Response &) {
        {
            std::lock_guard lock(held->mutex);
            held->bodies.push_back(request.body);
        }
        // Comes after the body has been stored, so a woken stopper finds it in the list.
        held->arrived.notify_all();
        m_server.stall();
        // Reached only once the stall is over, so a count of zero means that no request has been
        // answered yet.
        ++held->answered;
    };
    m_server.server().Post("/api/chat", hold);
    m_server.server().Post("/v1/chat/completions", hold);
    m_server.start();

    // The service's own time-outs, cut to a thousandth: 180 s of silence become 180 ms.
    const LLMService shortened(
        std::make_shared<ShortTimeoutTransport>(m_curl), m_server.baseUrl(), m_server.baseUrl());
    // The overall limit shrinks by the same factor, from 240 s to 240 ms, so the limit on silence
    // still comes first.
    try {
        shortened.completeOllama(QStringLiteral("t"), QStringLiteral("p"), QStringLiteral("m"), 0.2);
        FAIL() << "must time out";
    } catch (const HttpError &error) {
        EXPECT_EQ(error.kind(), HttpErrorKind::timedOut);
    }

    // The stop comes once the server holds the request, and ends it before the server answers.
    const LLMService service(m_curl, m_server.baseUrl(), m_server.baseUrl());
    struct Call {
        // Has to be different for each call, because the bodies of earlier requests, the timed-out
        // one included, stay in the list and must not trigger the stop.
        std::string text; // what the request carries
        std::function<void(std::stop_token)> send;
    };
    const Call calls[] = {
        { "ollama-to-stop",
            [&](std::stop_token stop) {
                service.completeOllama(QStringLiteral("ollama-to-stop"), {}, QStringLiteral("m"), 0.2, stop);
            } },
        { "openai-to-stop",
            [&](std::stop_token stop) {
                service.completeOpenAI(
                    QStringLiteral("openai-to-stop"), {}, RewriteModel::standard, 0.3, stop);
            } },
    };
    for (const Call &call : calls) {
        SCOPED_TRACE(call.text);
        std::stop_source stop;
        // Declared after the stop source, so it is destroyed, and thereby stopped and joined,
        // while that source still exists. If the call ends before the server has the request, the
        // destructor's stop wakes the wait and the test does not hang.
        std::jthread stopper([&](std::stop_token end) {
            std::unique_lock lock(held->mutex);
            // The condition is tested before sleeping, so a request that arrived earlier is not
            // missed. The result is false if the thread's own stop ended the wait first, and then
            // the call is not cancelled.
            const bool holding = held->arrived.wait(lock, end, [&] {
                return std::any_of(held->bodies.begin(), held->bodies.end(),
                    [&](const std::string &body) { return body.find(call.text) != std::string::npos; });
            });
            if (holding)
                stop.request_stop();
        });
        // Blocks on the test's thread until the stopper acts, since the server does not answer by
        // itself.
        EXPECT_THROW(call.send(stop.get_token()), Cancelled);
        // Covers the earlier calls as well, since the counter is never reset: none of them may
        // have ended through an answer.
        EXPECT_EQ(held->answered, 0) << "the call waited for the server's answer";
    }
}

} // namespace
