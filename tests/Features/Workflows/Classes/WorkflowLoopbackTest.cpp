/*
 * Runs whole workflows from recording to output, with a faked microphone and key store but real
 * HTTP calls through curl to a server on loopback. A test registers the routes it needs, starts
 * the server, builds a workflow through the fixture and hands it a finished fake recording. The
 * work goes on after the stop, so tests poll with a wait until the phases, outputs or requests
 * collected in the fixture show the expected state. The recording's file is followed too, since it
 * has to disappear on success, error and abort alike.
 */
#include "Fakes/FakeAudioCapture.h"
#include "Fakes/FakeSecretStore.h"
#include "Fakes/LoopbackServer.h"
#include "Fakes/RecordedRequests.h"
#include "Features/Workflows/WorkflowFactory.h"
#include "Platform/Curl/CurlHttpTransport.h"
#include "Services/KeychainService.h"
#include "Services/LiveServiceCalls.h"
#include "Services/LocalModelStore.h"
#include "TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

// The workflows on the program's real clients, against an OpenAI and an Ollama server on loopback.
class WorkflowLoopbackTest : public ::testing::Test {
protected:
    // The key store is static state of the service, so the fake put in here outlives the test
    // unless TearDown takes it out again.
    void SetUp() override
    {
        auto keys = std::make_shared<FakeSecretStore>();
        keys->store(
            KeychainService::service(), KeychainService::account(KeychainKey::openAIAPIKey), {}, "sk-test");
        KeychainService::setStore(keys);
    }
    void TearDown() override { KeychainService::setStore(nullptr); }

    // Both base URLs are the same server; the path alone tells the backends apart, /v1/... for
    // OpenAI and /api/chat for Ollama. The callbacks capture the fixture, so the workflow must not
    // outlive it; tests keep it in a local variable.
    std::unique_ptr<DictationWorkflow> make(WorkflowType type, const WorkflowSetup &setup)
    {
        auto workflow
            = makeWorkflow(type, setup, std::make_unique<AudioRecorder>(captures.factory(), folder.path()),
                liveServiceCalls(std::make_shared<CurlHttpTransport>(), server.baseUrl(), server.baseUrl()));
        workflow->onPhaseChange = [this](const WorkflowPhase &phase) { phases.push_back(phase); };
        workflow->onOutput = [this](const QString &text) { outputs.push_back(text); };
        return workflow;
    }

    // Starts the recorder directly, so the running phase has to be set by hand before stop() can
    // treat this as a recording to process. That phase also reaches the callback, which is why
    // tests may call phases.back() afterwards without checking for an empty list.
    QString recordAndStop(DictationWorkflow &workflow)
    {
        workflow.recorder().startRecording();
        workflow.setPhase(WorkflowPhase::running(QStringLiteral("Aufnahme läuft ...")));
        captures.last().time = 2.0;
        // Taken before the stop, because the file is deleted once the run is over and tests wait
        // for exactly that.
        const QString path = captures.last().filePath;
        workflow.stop();
        return path;
    }

    QTemporaryDir folder;
    FakeAudioCaptureFactory captures;
    LoopbackServer server;
    RecordedRequests requests;
    std::vector<WorkflowPhase> phases;
    std::vector<QString> outputs;
};

// The term and the language reappear as form fields of the transcription request, where the
// summary test looks for them.
WorkflowSetup setup()
{
    WorkflowSetup setup { .llmBackend = LLMBackend::openAI() };
    setup.customTerms = { QStringLiteral("Dictane") };
    setup.language = QStringLiteral("de");
    return setup;
}

TEST_F(WorkflowLoopbackTest, summaryTranscribesAndRewritesThroughOpenAI)
{
    // The spaces in front and the newline at the end are deliberate: the chat request below must
    // carry the trimmed text.
    server.server().Post(
        "/v1/audio/transcriptions", [&](const httplib::Request &request, httplib::Response &response) {
            requests.add(request);
            response.set_content("  Wir treffen uns morgen um zehn Uhr im Büro.\n", "text/plain");
        });
    // The model's answer is wrapped in escaped quotes, which must be gone from the output.
    server.server().Post(
        "/v1/chat/completions", [&](const httplib::Request &request, httplib::Response &response) {
            requests.add(request);
            response.set_content(
                R"({"choices":[{"message":{"content":"\"Treffen morgen, 10 Uhr.\""}}]})", "application/json");
        });
    server.start();

    auto workflow = make(WorkflowType::summarize, setup());
    const QString recording = recordAndStop(*workflow);
    // Waiting for an error as well ends a failed run at once instead of letting it use up the
    // timeout.
    ASSERT_TRUE(waitUntil([&] { return !outputs.empty() || phases.back().isError(); }));

    EXPECT_EQ(outputs, std::vector<QString> { QStringLiteral("Treffen morgen, 10 Uhr.") });
    // The output may arrive before the file is removed, so this waits rather than checking once.
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(recording); }));
    // The order is fixed, as the rewrite needs the transcript: index 0 is the transcription, index
    // 1 the chat.
    const auto sent = requests.all();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].get_file_value("language").content, "de");
    EXPECT_EQ(sent[0].get_file_value("prompt").content, "Eigennamen und Begriffe: Dictane");
    const auto chat = nlohmann::json::parse(sent[1].body);
    EXPECT_EQ(chat["model"], "gpt-4o-mini");
    EXPECT_DOUBLE_EQ(chat["temperature"].get<double>(), 0.2);
    EXPECT_EQ(chat["messages"][1]["content"], "Wir treffen uns morgen um zehn Uhr im Büro.");
}

TEST_F(WorkflowLoopbackTest, aCaptivePortalsPageIsNeitherTranscriptNorRewrite)
{
    // A portal that takes over the connection answers every request with its login page and 200.
    const std::string portal = "<html><body><h1>WLAN</h1>Bitte melden Sie sich an.</body></html>";
    // Atomic because the test changes it while the handler reads it on a server thread.
    std::atomic<bool> transcriptionsToo = true;
    server.server().Post(
        "/v1/audio/transcriptions", [&](const httplib::Request &, httplib::Response &response) {
            if (transcriptionsToo)
                response.set_content(portal, "text/html; charset=utf-8");
            else
                response.set_content("Wir treffen uns morgen.", "text/plain");
        });
    server.server().Post("/v1/chat/completions", [&](const httplib::Request &, httplib::Response &response) {
        response.set_content(portal, "text/html; charset=utf-8");
    });
    server.start();

    // With true, the page already arrives in place of the transcript and the run fails there. With
    // false, "Wir treffen uns morgen." gets through and the page fails as the chat answer, which
    // gives the other message.
    const std::pair<bool, QString> cases[] = {
        { true, QStringLiteral("Netzwerkfehler: Ungueltige Antwort") },
        { false, QStringLiteral("Verbindungsproblem: Keine gültige Antwort") },
    };
    for (const auto &[portalTranscribes, error] : cases) {
        transcriptionsToo = portalTranscribes;
        // Drops the previous case's phases, so its error can't end this case's wait.
        phases.clear();
        auto workflow = make(WorkflowType::summarize, setup());
        recordAndStop(*workflow);
        ASSERT_TRUE(waitUntil([&] { return !phases.empty() && phases.back().isError(); }));
        EXPECT_TRUE(phases.back().text().contains(error)) << phases.back().text().toStdString();
        EXPECT_TRUE(outputs.empty()) << "nothing is pasted or kept";
    }
}

TEST_F(WorkflowLoopbackTest, stopDuringTheOllamaRewriteAbortsTheRequest)
{
    server.server().Post(
        "/v1/audio/transcriptions", [&](const httplib::Request &, httplib::Response &response) {
            response.set_content("Du bist unmöglich, das war schon wieder zu spät!", "text/plain");
        });
    // The request is noted before the handler stalls, so a non-empty list tells the test that the
    // rewrite is under way and unanswered.
    server.server().Post("/api/chat", [&](const httplib::Request &request, httplib::Response &) {
        requests.add(request);
        server.stall();
    });
    server.start();

    WorkflowSetup ollama = setup();
    // Only the rewrite moves to Ollama; the transcription still goes to the OpenAI route.
    ollama.llmBackend = LLMBackend::ollama(QStringLiteral("mistral:7b"));
    auto workflow = make(WorkflowType::dampfAblassen, ollama);
    const QString recording = recordAndStop(*workflow);
    ASSERT_TRUE(waitUntil([&] { return !requests.all().empty(); }));

    // The first stop ended the recording; this one cancels the processing and must show idle
    // before it returns.
    workflow->stop();
    EXPECT_TRUE(phases.back().isIdle());
    // The stop aborts the transfer: the run ends and removes the recording while the server still
    // holds the request.
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(recording); }));
    // Delivers whatever the aborted run may still have queued, so a late error or result would
    // show up in the checks below.
    QCoreApplication::processEvents();
    EXPECT_TRUE(phases.back().isIdle());
    EXPECT_TRUE(outputs.empty());
}

TEST_F(WorkflowLoopbackTest, aMissingLocalModelIsTheErrorPhase)
{
    // The temporary folder holds no model, so the lookup fails whatever is installed on the
    // machine.
    LocalModelStore::setDataDirectoryOverride(folder.path());
    // A guard, because a failing ASSERT returns from the test early and the override would
    // otherwise stay for later tests.
    const auto restore = qScopeGuard([] { LocalModelStore::setDataDirectoryOverride({}); });
    server.start();

    auto workflow = make(WorkflowType::localTranscription, setup());
    const QString recording = recordAndStop(*workflow);
    ASSERT_TRUE(waitUntil([&] { return phases.back().isError(); }));
    EXPECT_TRUE(phases.back().text().startsWith(QStringLiteral("Lokales Modell fehlt: ")))
        << phases.back().text().toStdString();
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(recording); }));
    EXPECT_TRUE(requests.all().empty());
}

} // namespace
