/*
 * Sends key events through xdotool to the X display and watches how the running app delegate
 * responds. The test starts one dictation with the letter r, waits until the chat endpoint has
 * been hit, presses Escape, then dictates again with t and checks the history. Both dictations go
 * through the same delegate, grabber and fake captures, so anything the cancelled run left behind
 * would show in the second.
 */
#include "../AppState/AppStateFixture.h"
#include "App/AppDelegate.h"
#include "App/LiveWorkflowLauncher.h"
#include "Fakes/FakeAudioCapture.h"
#include "Fakes/LoopbackServer.h"
#include "Platform/Curl/CurlHttpTransport.h"
#include "Platform/X11/X11Connection.h"
#include "Platform/X11/X11HotkeyGrabber.h"
#include "Services/LiveServiceCalls.h"
#include "Services/TranscriptionHistoryService.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>

// Escape while a rewrite waits for a local Ollama server that never answers: the real hotkey
// grabber, the real workflow classes and the real Ollama client; the microphone, the on-device
// transcription and the paste are fakes.

namespace {

// Runs during static initialization, so the variable is set before a Qt application object created
// in main reads it.
const bool offscreen = qputenv("QT_QPA_PLATFORM", "offscreen");

// Blocks until xdotool exits. A failed ASSERT returns from this helper only, so the calling test
// carries on.
void xdotool(const QStringList &arguments)
{
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0) << qPrintable(arguments.join(' '));
}

class EscapeDuringRewriteTest : public AppStateTest {
protected:
    ~EscapeDuringRewriteTest() override
    {
        // A failed assertion can leave keys held down on the display, which outlives this test.
        QProcess::execute(QStringLiteral("xdotool"), { "keyup", "r", "t", "Escape", "alt", "ctrl" });
        delegate.reset();
    }

    /// Holds Control+Alt and the letter until the run records, speaks for two seconds and lets go.
    void dictate(const QString &letter)
    {
        // Counted before the key press, so the second dictation waits for its own capture instead
        // of passing on the first one.
        const size_t before = captures.captures.size();
        xdotool({ "keydown", "ctrl+alt+" + letter });
        ASSERT_TRUE(waitUntil([&] { return captures.captures.size() > before; }));
        captures.last().time = 2.0;
        xdotool({ "keyup", letter, "alt", "ctrl" });
    }

    FakeAudioCaptureFactory captures;
    LoopbackServer ollama;
    std::shared_ptr<X11Connection> connection = X11Connection::open();
    std::unique_ptr<X11HotkeyGrabber> realGrabber;
    std::unique_ptr<AppDelegate> delegate;
};

} // namespace

TEST_F(EscapeDuringRewriteTest, EscapeEndsTheWaitAndTheNextDictationWorks)
{
    ASSERT_TRUE(connection) << "needs the test session's display";
    realGrabber = std::make_unique<X11HotkeyGrabber>(connection);
    // Atomic because the server's handler increments it on another thread while the test polls it.
    std::atomic<int> chats = 0;
    ollama.server().Post("/api/chat", [&](const httplib::Request &, httplib::Response &) {
        ++chats;
        ollama.stall();
    });
    ollama.start();
    ServiceCalls calls = liveServiceCalls(std::make_shared<CurlHttpTransport>(),
        QUrl(QStringLiteral("http://127.0.0.1:1/")), ollama.baseUrl());
    calls.transcribeLocally = services.calls().transcribeLocally;

    installModel(small);
    writeSettings(R"({"app": {"hasSeenOnboarding": true, "secureLocalModeEnabled": true,
                      "localLLMEnabled": true, "localLLMModel": "llama3:8b"}})");
    workflowLauncher = std::make_shared<LiveWorkflowLauncher>(captures.factory(), calls);
    // The local variable hides the method of the same name, hence this->.
    AppState::Environment environment = this->environment();
    environment.hotkeyGrabber = realGrabber.get();
    delegate = std::make_unique<AppDelegate>(std::move(environment), [] { return true; });
    delegate->applicationDidFinishLaunching();
    AppState &appState = delegate->appState();

    dictate(QStringLiteral("r"));
    ASSERT_TRUE(waitUntil([&] { return chats == 1; }, 10000)) << "the rewrite never reached Ollama";
    EXPECT_EQ(appState.menuBarStatus(), MenuBarStatus::processing(WorkflowType::textImprover));

    xdotool({ "key", "Escape" });
    ASSERT_TRUE(waitUntil([&] { return appState.menuBarStatus() == MenuBarStatus::idle(); }));
    EXPECT_EQ(appState.activeWorkflow(), nullptr);

    dictate(QStringLiteral("t"));
    // The count of 1 with the type below shows that the cancelled rewrite stored no entry.
    ASSERT_TRUE(waitUntil([&] { return appState.historyService()->count() == 1; }));
    EXPECT_EQ(appState.historyService()->entries().first().workflowType, WorkflowType::transcription);
    EXPECT_EQ(appState.historyService()->entries().first().text, QStringLiteral("Das ist ein Test."));
}
