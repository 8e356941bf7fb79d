#include "NetworkTestSupport.h"

#include "Fakes/LoopbackServer.h"
#include "Platform/Curl/CurlHttpTransport.h"
#include "Services/OllamaService.h"

using namespace std::chrono_literals;

namespace {

TEST(OllamaService, baseAddressIsTheLoopbackPort)
{
    EXPECT_EQ(OllamaService::baseURL(), QUrl(QStringLiteral("http://127.0.0.1:11434/")));
}

TEST(OllamaService, probeAsksForTheTagsWithShortTimeOuts)
{
    auto http = std::make_shared<FakeHttpTransport>();
    OllamaService(http, QUrl(QStringLiteral("http://ollama.test:1/"))).installedModels();

    const FakeHttpTransport::Call call = http->calls().at(0);
    EXPECT_EQ(call.request.method, HttpMethod::get);
    EXPECT_EQ(call.request.url, QUrl(QStringLiteral("http://ollama.test:1/api/tags")));
    EXPECT_TRUE(call.request.headers.empty());
    EXPECT_EQ(call.options.idleTimeout, 3s);
    EXPECT_EQ(call.options.totalTimeout, 3s);
}

TEST(OllamaService, everyUnexpectedAnswerGivesAnEmptyList)
{
    struct Case {
        int status;
        QByteArray body;
        QByteArray contentType = "application/json; charset=utf-8";
    };
    const Case cases[] = {
        { 200, R"({"models":[]})" },
        { 200, R"({})" },
        { 200, R"({"models":[{"name":"a"},{"model":"b"}]})" },
        { 200, R"({"models":[{"name":7}]})" },
        { 200, R"({"models":{"name":"a"}})" },
        { 200, "<html>" },
        { 200, R"({"models":[{"name":"a"}]})", "text/html" },
        { 200, R"({"models":[{"name":"a"}]})", {} },
        { 404, R"({"models":[{"name":"a"}]})" },
        { 500, "boom" },
        { 0, "" },
    };
    auto http = std::make_shared<FakeHttpTransport>();
    const OllamaService service(http);
    for (const Case &c : cases) {
        http->respondWith(c.status, c.body, c.contentType);
        EXPECT_TRUE(service.installedModels().isEmpty()) << c.status << " " << c.body.constData();
    }
    for (HttpErrorKind kind : { HttpErrorKind::cannotConnectToHost, HttpErrorKind::timedOut }) {
        http->failWith(kind);
        EXPECT_TRUE(service.installedModels().isEmpty());
    }
    http->respondWith([](const HttpRequest &, std::stop_token) -> HttpResponse { throw Cancelled(); });
    EXPECT_TRUE(service.installedModels().isEmpty());
}

TEST(OllamaServiceOverLoopback, listsTheModelsInTheServersOrder)
{
    LoopbackServer server;
    server.server().Get("/api/tags", [](const httplib::Request &, httplib::Response &response) {
        response.set_content(R"({"models":[{"name":"qwen2.5:7b","size":1},{"name":"llama3.2:latest"},)"
                             R"({"name":""},{"name":"qwen2.5:7b"}]})",
            "application/json");
    });
    server.start();

    EXPECT_EQ(OllamaService(std::make_shared<CurlHttpTransport>(), server.baseUrl()).installedModels(),
        QStringList({ "qwen2.5:7b", "llama3.2:latest", "", "qwen2.5:7b" }));
}

TEST(OllamaServiceOverLoopback, silentOrMissingServerGivesAnEmptyList)
{
    LoopbackServer server;
    server.server().Get("/api/tags", [&](const httplib::Request &, httplib::Response &) { server.stall(); });
    server.start();
    auto curl = std::make_shared<CurlHttpTransport>();

    // The probe's 3 s, cut to 3 ms.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(OllamaService(std::make_shared<ShortTimeoutTransport>(curl), server.baseUrl())
                    .installedModels()
                    .isEmpty());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

    const QUrl nobody(QStringLiteral("http://127.0.0.1:%1/").arg(closedLoopbackPort()));
    EXPECT_TRUE(OllamaService(curl, nobody).installedModels().isEmpty());
}

} // namespace
