#include "NetworkTestSupport.h"

#include "Fakes/LoopbackServer.h"
#include "Platform/Curl/CurlHttpTransport.h"
#include "Services/FileReadError.h"
#include "Services/TranscriptionService.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace std::chrono_literals;

namespace {

class TranscriptionServiceTest : public NetworkServiceTest {
protected:
    void SetUp() override
    {
        NetworkServiceTest::SetUp();
        m_http->respondWith(200, "Hallo", "text/plain; charset=utf-8");
    }

    QString makeFile(const QString &name,
        const QByteArray &bytes = QByteArray("\x00\x01"
                                             "audio\xff",
            8)) const
    {
        const QString path = m_folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    QString transcribe(const QString &path, const QStringList &terms = {},
        const std::optional<QString> &language = std::nullopt)
    {
        return m_service.transcribe(path, terms, language);
    }

    /// The boundary the last request announced in its Content-Type.
    QByteArray lastBoundary() const
    {
        const QByteArray type = m_http->calls().back().request.header("Content-Type");
        return type.mid(type.indexOf('=') + 1);
    }

    QTemporaryDir m_folder;
    TranscriptionService m_service { m_http, QUrl(QStringLiteral("http://api.test/")) };
};

TEST_F(TranscriptionServiceTest, requestIsByteExact)
{
    const QString recording = makeFile(QStringLiteral("rec-0815.m4a"), QByteArray("RIFF\x00\r\n--", 9));

    transcribe(recording, { QStringLiteral("A"), QString() }, QStringLiteral(" de\n"));

    const FakeHttpTransport::Call call = m_http->calls().at(0);
    EXPECT_EQ(call.request.method, HttpMethod::post);
    EXPECT_EQ(call.request.url, QUrl(QStringLiteral("http://api.test/v1/audio/transcriptions")));
    const QByteArray boundary = lastBoundary();
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
            .match(QString::fromLatin1(boundary))
            .hasMatch())
        << boundary.constData();
    const std::vector<std::pair<QByteArray, QByteArray>> headers {
        { "Authorization", "Bearer sk-test" },
        { "Content-Type", "multipart/form-data; boundary=" + boundary },
        { "Accept", "text/plain, application/json" },
    };
    EXPECT_EQ(call.request.headers, headers);

    const QByteArray b = "--" + boundary;
    const QByteArray expected = b
        + "\r\n"
          "Content-Disposition: form-data; name=\"file\"; filename=\"audio.m4a\"\r\n"
          "Content-Type: audio/m4a\r\n\r\n"
        + QByteArray("RIFF\x00\r\n--", 9) + "\r\n" + b
        + "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\nwhisper-1\r\n" + b
        + "\r\nContent-Disposition: form-data; name=\"response_format\"\r\n\r\ntext\r\n" + b
        + "\r\nContent-Disposition: form-data; name=\"prompt\"\r\n\r\nEigennamen und Begriffe: A, \r\n" + b
        + "\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\nde\r\n" + b + "--\r\n";
    EXPECT_EQ(call.request.body, expected);
}

TEST_F(TranscriptionServiceTest, promptAndLanguagePartsOnlyWhenTheyHoldSomething)
{
    struct Case {
        QStringList terms;
        std::optional<QString> language;
        bool prompt;
        bool languagePart;
    };
    const Case cases[] = {
        { {}, std::nullopt, false, false }, { {}, QString(), false, false },
        { {}, QStringLiteral(" \n\t"), false, false },
        { { QString() }, QStringLiteral("en"), true, true }, // one empty term still sends the prompt
    };
    for (const Case &c : cases) {
        transcribe(makeFile(QStringLiteral("r.m4a")), c.terms, c.language);
        const QByteArray body = m_http->calls().back().request.body;
        EXPECT_EQ(body.contains("name=\"prompt\""), c.prompt) << c.terms.join(',').toStdString();
        EXPECT_EQ(body.contains("name=\"language\""), c.languagePart)
            << c.language.value_or("none").toStdString();
    }
}

TEST_F(TranscriptionServiceTest, importedFileGoesUnderItsOwnNameMadeSafeForTheHeader)
{
    struct Case {
        QString name;
        QByteArray disposition;
        QByteArray type;
    };
    const Case cases[] = {
        { QStringLiteral("Interview Mai.MP3"), "filename=\"Interview Mai.MP3\"", "audio/mpeg" },
        { QStringLiteral("Ärger.oga"), "filename=\"\xc3\x84rger.oga\"", "audio/ogg" },
        { QStringLiteral("Sitzung \"Mai\"\r\nX: 1.wav"), "filename=\"Sitzung \\\"Mai\\\"X: 1.wav\"",
            "audio/wav" },
        { QStringLiteral("back\\slash"), "filename=\"back\\\\slash\"", "audio/mpeg" },
    };
    for (const Case &c : cases) {
        const QString path = makeFile(c.name);
        m_service.transcribeFile(path, {}, std::nullopt);
        const QByteArray body = m_http->calls().back().request.body;
        EXPECT_TRUE(body.contains("Content-Disposition: form-data; name=\"file\"; " + c.disposition
            + "\r\nContent-Type: " + c.type + "\r\n\r\n"))
            << body.left(160).constData();
        EXPECT_TRUE(QFile::exists(path)) << "an imported file is never deleted";
    }
}

TEST_F(TranscriptionServiceTest, eachEntryUsesItsOwnTimeOuts)
{
    transcribe(makeFile(QStringLiteral("a.m4a")));
    m_service.transcribeFile(makeFile(QStringLiteral("b.mp3")), {}, std::nullopt);

    const auto calls = m_http->calls();
    EXPECT_EQ(calls[0].options.idleTimeout, 60s);
    EXPECT_EQ(calls[0].options.totalTimeout, 60s);
    EXPECT_EQ(calls[1].options.idleTimeout, 180s);
    EXPECT_EQ(calls[1].options.totalTimeout, 300s);
    EXPECT_FALSE(calls[0].options.followRedirects || calls[1].options.followRedirects);
}

TEST_F(TranscriptionServiceTest, answersAndTheirOutcome)
{
    struct Case {
        int status;
        QByteArray body;
        QString outcome; // the text, or the error's description
        bool transient = false; // the same request may succeed later
        QByteArray contentType = "text/plain; charset=utf-8";
    };
    const Case cases[] = {
        { 200, " \tHallo Welt.  \n", QStringLiteral("Hallo Welt.") },
        { 200, " \n\r\n ", QStringLiteral("OpenAI-Fehler: Transkription fehlgeschlagen") },
        { 200, "", QStringLiteral("OpenAI-Fehler: Transkription fehlgeschlagen") },
        { 200, "Gr\xfc\xdf",
            QStringLiteral("OpenAI-Fehler: Transkription fehlgeschlagen") }, // Latin-1, not UTF-8
        { 200, "Hallo \xc3",
            QStringLiteral("OpenAI-Fehler: Transkription fehlgeschlagen") }, // cut mid-character
        { 401, R"({"error":{"message":"Incorrect API key provided","type":"x"}})",
            QStringLiteral("OpenAI-Fehler: Incorrect API key provided") },
        { 400, R"({"error":{"message":""}})", QStringLiteral("OpenAI-Fehler: ") },
        { 401, "", QStringLiteral("OpenAI-Fehler: Status 401") },
        { 429, R"({"error":{"message":"Rate limit reached"}})",
            QStringLiteral("OpenAI-Fehler: Rate limit reached"), true },
        { 500, "<html>Bad Gateway</html>", QStringLiteral("OpenAI-Fehler: Status 500"), true },
        { 503, "", QStringLiteral("OpenAI-Fehler: Status 503"), true },
        { 400, R"({"error":"plain text"})", QStringLiteral("OpenAI-Fehler: Status 400") },
        { 400, R"({"error":{"message":7}})", QStringLiteral("OpenAI-Fehler: Status 400") },
        { 201, "Hallo", QStringLiteral("OpenAI-Fehler: Status 201") },
        { 204, "", QStringLiteral("OpenAI-Fehler: Status 204") },
        { 0, "", QStringLiteral("Netzwerkfehler: Ungueltige Antwort"), true },
        { 200, " Hallo Welt. ", QStringLiteral("Hallo Welt."), false, "Text/Plain" },
        // A captive portal's login page, an answer in another format, one that names no type.
        { 200, "<html><body>Bitte melden Sie sich an</body></html>",
            QStringLiteral("Netzwerkfehler: Ungueltige Antwort"), true, "text/html; charset=utf-8" },
        { 200, R"({"text":"Hallo"})", QStringLiteral("Netzwerkfehler: Ungueltige Antwort"), true,
            "application/json" },
        { 200, "Hallo", QStringLiteral("Netzwerkfehler: Ungueltige Antwort"), true, {} },
        { 200, "Hallo", QStringLiteral("Netzwerkfehler: Ungueltige Antwort"), true, "text/plainer" },
    };
    for (const Case &c : cases) {
        m_http->respondWith(c.status, c.body, c.contentType);
        const QString recording = makeFile(QStringLiteral("r.m4a"));
        QString outcome;
        bool transient = false;
        try {
            outcome = transcribe(recording);
        } catch (const TranscriptionError &error) {
            outcome = error.description();
            transient = error.isTransient();
        }
        EXPECT_EQ(outcome, c.outcome) << c.status << " " << c.body.constData();
        EXPECT_EQ(transient, c.transient) << c.status;
        EXPECT_TRUE(QFile::exists(recording)) << "what becomes of the recording is the dictation's decision";
    }
}

TEST_F(TranscriptionServiceTest, transportErrorsPassUnchanged)
{
    for (HttpErrorKind kind : { HttpErrorKind::timedOut, HttpErrorKind::cannotConnectToHost }) {
        m_http->failWith(kind);
        const QString recording = makeFile(QStringLiteral("r.m4a"));
        try {
            transcribe(recording);
            ADD_FAILURE() << "must throw";
        } catch (const HttpError &error) {
            EXPECT_EQ(error.kind(), kind);
        }
    }

    m_http->respondWith([](const HttpRequest &, std::stop_token) -> HttpResponse { throw Cancelled(); });
    EXPECT_THROW(transcribe(makeFile(QStringLiteral("r.m4a"))), Cancelled);
}

TEST_F(TranscriptionServiceTest, withoutAUsableKeyNothingIsReadSentOrDeleted)
{
    for (const QByteArray &key :
        { QByteArray(), QByteArray("sk-abc\r\nX-Injected: 1"), QByteArray("sk-abc\n") }) {
        if (key.isNull())
            removeKey();
        else
            storeKey(key);
        const QString recording = makeFile(QStringLiteral("r.m4a"));
        const QString expected
            = QStringLiteral("OpenAI API Key fehlt. Bitte in den Einstellungen hinterlegen.");
        EXPECT_EQ(failureOf([&] { transcribe(recording); }), expected);
        EXPECT_EQ(failureOf([&] { m_service.transcribeFile(recording, {}, std::nullopt); }), expected);
        EXPECT_TRUE(QFile::exists(recording));
    }
    EXPECT_TRUE(m_http->calls().empty());
}

TEST_F(TranscriptionServiceTest, unreadableFileFailsWithoutARequest)
{
    EXPECT_THROW(transcribe(m_folder.filePath(QStringLiteral("missing.m4a"))), FileReadError);
    EXPECT_THROW(m_service.transcribeFile(m_folder.path(), {}, std::nullopt), FileReadError); // a folder
    EXPECT_TRUE(m_http->calls().empty());
}

TEST(TranscriptionFileTypes, extensionsAndMimeTypes)
{
    EXPECT_EQ(TranscriptionService::supportedFileExtensions(),
        QStringList(
            { "m4a", "mp3", "wav", "aac", "flac", "ogg", "oga", "opus", "mp4", "mpeg", "mpga", "webm" }));
    const std::pair<const char *, const char *> table[] = {
        { "m4a", "audio/m4a" },
        { "MP3", "audio/mpeg" },
        { "mpga", "audio/mpeg" },
        { "wav", "audio/wav" },
        { "aac", "audio/aac" },
        { "Flac", "audio/flac" },
        { "ogg", "audio/ogg" },
        { "OGA", "audio/ogg" },
        { "opus", "audio/opus" },
        { "mp4", "audio/mp4" },
        { "mpeg", "audio/mpeg" },
        { "webm", "audio/webm" },
        { "txt", "audio/mpeg" },
        { "", "audio/mpeg" },
    };
    for (const auto &[extension, type] : table)
        EXPECT_EQ(TranscriptionService::mimeType(QString::fromLatin1(extension)), QLatin1String(type))
            << extension;
}

// The real client against a server that parses multipart bodies as OpenAI's does.
class TranscriptionOverLoopbackTest : public TranscriptionServiceTest {
protected:
    void SetUp() override
    {
        TranscriptionServiceTest::SetUp();
        m_server.server().Post(
            "/v1/audio/transcriptions", [this](const httplib::Request &request, httplib::Response &response) {
                m_received = request;
                response.set_content(" Guten Morgen. \n", "text/plain");
            });
        m_server.start();
        m_real.emplace(std::make_shared<CurlHttpTransport>(), m_server.baseUrl());
    }

    std::string field(const char *name) const
    {
        const auto it = m_received.files.find(name);
        return it == m_received.files.end() ? std::string("<none>") : it->second.content;
    }

    LoopbackServer m_server;
    httplib::Request m_received;
    std::optional<TranscriptionService> m_real;
};

TEST_F(TranscriptionOverLoopbackTest, recordingIsUploadedAsAudioM4a)
{
    const QString recording = makeFile(QStringLiteral("dictane-4711.m4a"));

    EXPECT_EQ(m_real->transcribe(recording, { QStringLiteral("Dictane"), QStringLiteral("Kubernetes") },
                  QStringLiteral("de")),
        QStringLiteral("Guten Morgen."));

    EXPECT_TRUE(QFile::exists(recording)) << "what becomes of it is the dictation's decision";
    EXPECT_EQ(m_received.get_header_value("Authorization"), "Bearer sk-test");
    EXPECT_EQ(m_received.get_header_value("Accept"), "text/plain, application/json");
    const auto file = m_received.files.find("file");
    ASSERT_NE(file, m_received.files.end());
    EXPECT_EQ(file->second.filename, "audio.m4a");
    EXPECT_EQ(file->second.content_type, "audio/m4a");
    EXPECT_EQ(file->second.content,
        std::string("\x00\x01"
                    "audio\xff",
            8));
    EXPECT_EQ(field("model"), "whisper-1");
    EXPECT_EQ(field("response_format"), "text");
    EXPECT_EQ(field("prompt"), "Eigennamen und Begriffe: Dictane, Kubernetes");
    EXPECT_EQ(field("language"), "de");
}

TEST_F(TranscriptionOverLoopbackTest, importedFileKeepsItsNameAndStays)
{
    const QString path = makeFile(QStringLiteral("Besprechung 3.Flac"));

    EXPECT_EQ(m_real->transcribeFile(path, {}, std::nullopt), QStringLiteral("Guten Morgen."));

    EXPECT_TRUE(QFile::exists(path));
    const auto file = m_received.files.find("file");
    ASSERT_NE(file, m_received.files.end());
    EXPECT_EQ(file->second.filename, "Besprechung 3.Flac");
    EXPECT_EQ(file->second.content_type, "audio/flac");
    EXPECT_EQ(field("prompt"), "<none>");
    EXPECT_EQ(field("language"), "<none>");
}

} // namespace

TEST_F(TranscriptionServiceTest, aStopAbortsTheUploadAtOnce)
{
    // A server that takes the request and never answers: without the abort the call would wait
    // for the 60 s time-out and the test for its own.
    std::atomic<bool> received = false;
    std::atomic<bool> answered = false; // set when the server ends, after the test's checks
    LoopbackServer server;
    server.server().Post("/v1/audio/transcriptions", [&](const httplib::Request &, httplib::Response &) {
        received = true;
        server.stall();
        answered = true;
    });
    server.start();
    const TranscriptionService real(std::make_shared<CurlHttpTransport>(), server.baseUrl());
    std::stop_source stop;
    std::exception_ptr outcome;
    std::jthread upload([&] {
        try {
            real.transcribe(makeFile(QStringLiteral("r.m4a")), {}, std::nullopt, stop.get_token());
        } catch (...) {
            outcome = std::current_exception();
        }
    });
    ASSERT_TRUE(waitUntil([&] { return received.load(); }));
    stop.request_stop();
    upload.join();
    EXPECT_TRUE(isCancellation(outcome));
    EXPECT_FALSE(answered) << "the upload waited for the server's answer";
}
