#include "../AppState/AppStateFixture.h"
#include "App/AppDelegate.h"
#include "App/LiveWorkflowLauncher.h"
#include "App/PopoverWindow.h"
#include "Fakes/FakeAudioCapture.h"
#include "Fakes/FakeNotifier.h"
#include "Fakes/LoopbackServer.h"
#include "Features/Import/AudioFileChooser.h"
#include "Features/Import/PortalFileRequest.h"
#include "Platform/Curl/CurlHttpTransport.h"
#include "Platform/X11/X11Connection.h"
#include "Platform/X11/X11HotkeyGrabber.h"
#include "Services/LiveServiceCalls.h"
#include "Services/TranscriptionHistoryService.h"
#include "TestWindowProcess.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

// Escape pressed on the test session's display, through the real hotkey grabber, the real
// popover, the real workflow classes and the real OpenAI and Ollama clients against a loopback
// server; the microphone, the on-device transcription and the paste are fakes.

namespace {

void xdotool(const QStringList &arguments)
{
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0) << qPrintable(arguments.join(' '));
}

/// The desktop's file chooser behind a portal of another program (stand_in_file_chooser_portal):
/// what it printed so far.
class StandInPortal {
public:
    StandInPortal()
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readLines(); });
        m_process.start(QStringLiteral(STAND_IN_FILE_CHOOSER_PORTAL), {});
        waitUntil([this] { return ready || m_process.state() == QProcess::NotRunning; }, 10000);
    }
    ~StandInPortal()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    bool ready = false;
    /// The window of the last dialog, once it had the focus.
    quint64 shownWindow = 0;
    int cancels = 0;
    int closes = 0;

private:
    void readLines()
    {
        m_buffer += m_process.readAllStandardOutput();
        for (qsizetype end; (end = m_buffer.indexOf('\n')) >= 0; m_buffer.remove(0, end + 1)) {
            const QByteArray line = m_buffer.left(end);
            ready = ready || line == "ready";
            if (line.startsWith("shown "))
                shownWindow = line.mid(6).toULongLong();
            cancels += line == "cancelled";
            closes += line == "closed";
        }
    }

    QProcess m_process;
    QByteArray m_buffer;
};

class EscapeTest : public AppStateTest {
protected:
    /// How the loopback OpenAI server answers an upload.
    enum class Upload { transcribes, overloaded, hangs };

    EscapeTest()
    {
        server.server().Post(
            "/v1/audio/transcriptions", [this](const httplib::Request &, httplib::Response &response) {
                ++uploads;
                switch (upload.load()) {
                case Upload::transcribes:
                    response.set_content("Das ist gesendet.", "text/plain");
                    break;
                case Upload::overloaded:
                    response.status = 503;
                    response.set_content(R"({"error":{"message":"Overloaded"}})", "application/json");
                    break;
                case Upload::hangs:
                    server.stall();
                    break;
                }
            });
        server.server().Post("/api/chat", [this](const httplib::Request &, httplib::Response &) {
            ++chats;
            server.stall();
        });
        server.start();
    }
    ~EscapeTest() override
    {
        QProcess::execute(QStringLiteral("xdotool"), { "keyup", "r", "t", "Escape", "alt", "ctrl" });
        delegate.reset();
    }

    /// Starts the program on the display with `settings` and an API key; hotkeys start remote
    /// transcriptions, the on-device one is the fake's.
    void launch(const QByteArray &settings)
    {
        ASSERT_TRUE(connection) << "needs the test session's display";
        grabber = std::make_unique<X11HotkeyGrabber>(connection);
        ServiceCalls calls
            = liveServiceCalls(std::make_shared<CurlHttpTransport>(), server.baseUrl(), server.baseUrl());
        calls.transcribeLocally = services.calls().transcribeLocally;
        storeKey(QStringLiteral("sk-test-0123456789"));
        writeSettings(settings);
        workflowLauncher = std::make_shared<LiveWorkflowLauncher>(captures.factory(), calls, dataFolder());
        AppState::Environment environment = this->environment();
        environment.hotkeyGrabber = grabber.get();
        delegate = std::make_unique<AppDelegate>(
            std::move(environment), [] { return true; }, &notifier);
        delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(waitUntil([&] { return appState().keyStoreState() != APIKeyStore::State::reading; }));
        QObject::connect(&appState(), &AppState::menuBarStatusChanged, &appState(),
            [this] { statuses.push_back(appState().menuBarStatus()); });
    }

    AppState &appState() { return delegate->appState(); }
    /// Shown and given the focus; a window closed a moment ago may still count as focused.
    bool popoverFocused()
    {
        PopoverWindow *popover = delegate->builtPopover();
        return popover && popover->window()->isVisible() && popover->window()->isActive();
    }
    void changeMode(HotkeyMode mode)
    {
        AppSettings settings = appState().appSettings();
        settings.hotkeyMode = mode;
        appState().setAppSettings(settings);
    }

    /// Presses Control+Alt and the letter and waits until the run records; gives its file.
    QString holdDown(const QString &letter)
    {
        const size_t before = captures.captures.size();
        xdotool({ "keydown", "ctrl+alt+" + letter });
        if (!waitUntil([&] { return captures.captures.size() > before; }))
            return {};
        captures.last().time = 2.0;
        return captures.last().filePath;
    }
    void letGo(const QString &letter) { xdotool({ "keyup", letter, "alt", "ctrl" }); }
    /// Holds Control+Alt and the letter until the run records, speaks for two seconds and lets go.
    QString dictate(const QString &letter)
    {
        const QString recording = holdDown(letter);
        letGo(letter);
        return recording;
    }
    bool becameIdle()
    {
        return waitUntil([&] {
            return appState().menuBarStatus() == MenuBarStatus::idle() && !appState().activeWorkflow();
        });
    }
    QQuickItem *popoverItem(const QString &name)
    {
        PopoverWindow *popover = delegate->builtPopover();
        return popover ? popover->window()->contentItem()->findChild<QQuickItem *>(name) : nullptr;
    }
    /// A visible item of that name in the popover, also inside a list's rows.
    QQuickItem *visiblePopoverItem(const QString &name)
    {
        PopoverWindow *popover = delegate->builtPopover();
        std::function<QQuickItem *(QQuickItem *)> find = [&](QQuickItem *item) -> QQuickItem * {
            if (!item || !item->isVisible())
                return nullptr;
            if (item->objectName() == name && item->width() > 0)
                return item;
            for (QQuickItem *child : item->childItems()) {
                if (QQuickItem *found = find(child))
                    return found;
            }
            return nullptr;
        };
        return popover ? find(popover->window()->contentItem()) : nullptr;
    }
    /// The import page's file chooser in the popover.
    AudioFileChooser *popoverChooser()
    {
        PopoverWindow *popover = delegate->builtPopover();
        std::function<AudioFileChooser *(QQuickItem *)> find = [&](QQuickItem *item) -> AudioFileChooser * {
            if (auto *chooser = qobject_cast<AudioFileChooser *>(item))
                return chooser;
            for (QQuickItem *child : item->childItems()) {
                if (AudioFileChooser *found = find(child))
                    return found;
            }
            return nullptr;
        };
        return popover ? find(popover->window()->contentItem()) : nullptr;
    }
    /// A dictation whose upload hangs, with the popover open over it on the import page.
    void openTheImportPageOverAHangingUpload()
    {
        launch(R"({"app": {"hasSeenOnboarding": true}})");
        upload = Upload::hangs;
        hanging.recording = dictate(QStringLiteral("t"));
        ASSERT_FALSE(hanging.recording.isEmpty()) << "the run did not start";
        ASSERT_TRUE(waitUntil([&] { return uploads == 1; }, 10000)) << "the upload never began";
        hanging.run = appState().activeWorkflow();
        ASSERT_NE(hanging.run, nullptr);

        delegate->openPopover();
        ASSERT_TRUE(waitUntil([&] { return popoverFocused(); })) << "the popover did not take the focus";
        appState().setPage(PopoverPage::fileImport);
        ASSERT_TRUE(waitUntil([&] { return (hanging.chooser = popoverChooser()); }));
    }
    /// Waits until whatever the keys typed so far set off has arrived: Shift, pressed after
    /// them, has been seen.
    void settleKeys()
    {
        int modifierChanges = 0;
        const QMetaObject::Connection seen = QObject::connect(
            grabber.get(), &HotkeyGrabber::modifiersChanged, grabber.get(), [&] { ++modifierChanges; });
        xdotool({ "key", "shift" });
        EXPECT_TRUE(waitUntil([&] { return modifierChanges >= 2; }));
        QObject::disconnect(seen);
        QCoreApplication::processEvents();
    }
    bool sawError() const
    {
        return std::any_of(statuses.begin(), statuses.end(),
            [](const MenuBarStatus &status) { return status.kind() == MenuBarStatus::Kind::error; });
    }

    FakeAudioCaptureFactory captures;
    LoopbackServer server;
    std::atomic<Upload> upload = Upload::transcribes;
    std::atomic<int> uploads = 0;
    std::atomic<int> chats = 0;
    FakeNotifier notifier;
    std::vector<MenuBarStatus> statuses;
    std::shared_ptr<X11Connection> connection = X11Connection::open();
    std::unique_ptr<X11HotkeyGrabber> grabber;
    std::unique_ptr<AppDelegate> delegate;
    struct {
        QString recording;
        Workflow *run = nullptr;
        AudioFileChooser *chooser = nullptr;
    } hanging;
};

} // namespace

TEST_F(EscapeTest, EscapeWhileRecordingDiscardsTheRecordingAndTheReleaseFindsNothing)
{
    launch(R"({"app": {"hasSeenOnboarding": true}})");
    struct Case {
        const char *name;
        HotkeyMode mode;
    };
    const Case cases[] = {
        // Escape with Control, Alt and the letter still down.
        { "hold", HotkeyMode::hold },
        // The popover is open and has the focus: the global Escape still reaches the run.
        { "toggle, from the popover", HotkeyMode::toggle },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        changeMode(c.mode);
        statuses.clear();
        const QString recording = holdDown(QStringLiteral("t"));
        ASSERT_FALSE(recording.isEmpty()) << "the run did not start";
        ASSERT_TRUE(QFile::exists(recording));
        if (c.mode == HotkeyMode::toggle) {
            letGo(QStringLiteral("t"));
            ASSERT_TRUE(waitUntil([&] { return popoverFocused(); })) << "the popover did not take the focus";
            EXPECT_EQ(appState().page(), PopoverPage::workflow);
        }

        xdotool({ "key", "Escape" });
        ASSERT_TRUE(becameIdle());
        EXPECT_FALSE(QFile::exists(recording)) << "deleted at once";
        EXPECT_EQ(appState().page(), PopoverPage::main);
        if (c.mode == HotkeyMode::hold)
            letGo(QStringLiteral("t"));
        EXPECT_FALSE(sawError());
        EXPECT_EQ(statuses.back(), MenuBarStatus::idle());
        delegate->handleDismissPopover();
    }

    // A dictation after them is the first thing sent, pasted and kept.
    changeMode(HotkeyMode::hold);
    dictate(QStringLiteral("t"));
    ASSERT_TRUE(waitUntil([&] { return appState().historyService()->count() > 0; }));
    EXPECT_EQ(appState().historyService()->count(), 1);
    EXPECT_EQ(appState().historyService()->entries().first().text, QStringLiteral("Das ist gesendet."));
    EXPECT_EQ(uploads, 1);
    EXPECT_TRUE(waitUntil([&] { return keys.pastes == 1; }));
}

TEST_F(EscapeTest, EscapeDuringTheTryOfAKeptRecordingKeepsItWithItsCard)
{
    launch(R"({"app": {"hasSeenOnboarding": true}})");
    upload = Upload::overloaded;
    const QString recording = dictate(QStringLiteral("t"));
    ASSERT_TRUE(waitUntil([&] { return appState().hasKeptRecording(); }, 10000));
    const QString reason = appState().keptRecordingReason();
    ASSERT_TRUE(QFile::exists(recording));

    // "Nochmal versuchen" on the card; the server takes the upload and does not answer.
    upload = Upload::hangs;
    delegate->openPopover();
    QQuickItem *retry = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (retry = popoverItem(QStringLiteral("keptRecordingRetryButton"))); }));
    QMetaObject::invokeMethod(retry, "clicked");
    ASSERT_TRUE(waitUntil([&] { return uploads == 2; }, 10000));
    EXPECT_FALSE(appState().hasKeptRecording()) << "no second try while one is under way";

    xdotool({ "key", "Escape" });
    ASSERT_TRUE(becameIdle());
    ASSERT_TRUE(waitUntil([&] { return appState().hasKeptRecording(); }));
    EXPECT_EQ(appState().keptRecordingReason(), reason);
    EXPECT_EQ(appState().keptRecordingWorkflowType(), QStringLiteral("transcription"));
    EXPECT_TRUE(QFile::exists(recording));
    EXPECT_EQ(appState().page(), PopoverPage::main);
    ASSERT_TRUE(waitUntil([&] {
        QQuickItem *card = popoverItem(QStringLiteral("keptRecordingTitle"));
        return card && card->isVisible();
    })) << "the card is back";

    // Sent from the card, it goes.
    upload = Upload::transcribes;
    server.release();
    ASSERT_TRUE(waitUntil([&] { return (retry = popoverItem(QStringLiteral("keptRecordingRetryButton"))); }));
    QMetaObject::invokeMethod(retry, "clicked");
    ASSERT_TRUE(waitUntil([&] { return appState().historyService()->count() == 1; }, 10000));
    EXPECT_EQ(appState().historyService()->entries().first().text, QStringLiteral("Das ist gesendet."));
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(recording); }));
    EXPECT_FALSE(appState().hasKeptRecording());
}

TEST_F(EscapeTest, EscapeDuringTheRewriteKeepsTheTranscriptionAndTheNextDictationWorks)
{
    installModel(small);
    launch(R"({"app": {"hasSeenOnboarding": true, "secureLocalModeEnabled": true,
                      "localLLMEnabled": true, "localLLMModel": "llama3:8b"}})");

    dictate(QStringLiteral("r"));
    ASSERT_TRUE(waitUntil([&] { return chats == 1; }, 10000)) << "the rewrite never reached Ollama";
    EXPECT_EQ(appState().menuBarStatus(), MenuBarStatus::processing(WorkflowType::textImprover));

    xdotool({ "key", "Escape" });
    ASSERT_TRUE(becameIdle());
    EXPECT_FALSE(sawError());
    // Kept as a failed rewrite keeps it: in the history as a plain transcription, told once.
    ASSERT_EQ(appState().historyService()->count(), 1);
    EXPECT_EQ(appState().historyService()->entries().first().workflowType, WorkflowType::transcription);
    EXPECT_EQ(appState().historyService()->entries().first().text, QStringLiteral("Das ist ein Test."));
    ASSERT_EQ(notifier.shown.size(), 1u);
    EXPECT_EQ(notifier.shown[0].title, QStringLiteral("Dictane+"));
    EXPECT_EQ(notifier.shown[0].body, QStringLiteral("Abgebrochen.\nDie Transkription steht im Verlauf."));
    EXPECT_EQ(keys.pastes, 0);

    services.setTranscript(QStringLiteral("Der zweite Satz."));
    dictate(QStringLiteral("t"));
    ASSERT_TRUE(waitUntil([&] { return appState().historyService()->count() == 2; }));
    EXPECT_EQ(appState().historyService()->entries().first().workflowType, WorkflowType::transcription);
    EXPECT_EQ(appState().historyService()->entries().first().text, QStringLiteral("Der zweite Satz."));
    EXPECT_TRUE(waitUntil([&] { return keys.pastes == 1; }));
    EXPECT_EQ(notifier.shown.size(), 1u);
}

TEST_F(EscapeTest, EscapeClosesAnOpenListOrMenuFirstAndThenCancels)
{
    struct Case {
        const char *name;
        PopoverPage page;
        /// What a click (or Space, for button 0) opens, and the popup that shows it.
        const char *opener;
        const char *popup;
        int button;
    };
    const Case cases[] = {
        { "the model picker's list", PopoverPage::settings, "localModelPicker", nullptr, 0 },
        { "a history row's menu", PopoverPage::history, "entryText", "contextMenu", 3 },
    };
    launch(R"({"app": {"hasSeenOnboarding": true}})");
    appState().historyService()->add(QStringLiteral("Ein früherer Satz."), WorkflowType::transcription);
    upload = Upload::hangs;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int before = uploads;
        const QString recording = dictate(QStringLiteral("t"));
        ASSERT_FALSE(recording.isEmpty()) << "the run did not start";
        ASSERT_TRUE(waitUntil([&] { return uploads == before + 1; }, 10000)) << "the upload never began";
        Workflow *run = appState().activeWorkflow();
        ASSERT_NE(run, nullptr);

        delegate->openPopover();
        ASSERT_TRUE(waitUntil([&] { return popoverFocused(); })) << "the popover did not take the focus";
        appState().setPage(c.page);
        if (c.page == PopoverPage::settings) {
            // The model picker is on the tab of the settings that shape the dictations.
            QQuickItem *tabs = nullptr;
            ASSERT_TRUE(
                waitUntil([&] { return (tabs = visiblePopoverItem(QStringLiteral("settingsTabPicker"))); }));
            while (tabs && !tabs->property("selectedTab").isValid())
                tabs = tabs->parentItem();
            ASSERT_NE(tabs, nullptr);
            tabs->setProperty("selectedTab", QStringLiteral("customize"));
        }
        QQuickItem *opener = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (opener = visiblePopoverItem(QString::fromLatin1(c.opener))); }));
        // Held weakly: a popup that goes with its page cannot be asked whether it is open.
        QPointer<QObject> popup = c.popup ? nullptr : opener->property("popup").value<QObject *>();
        for (QQuickItem *item = opener; item && !popup; item = item->parentItem())
            popup = item->findChild<QObject *>(QString::fromLatin1(c.popup));
        ASSERT_NE(popup, nullptr);
        if (c.button == 0) {
            // By keyboard: the settings page still grows while its tab loads, so a click aimed at
            // the picker can land beside the popover and close it.
            opener->forceActiveFocus(Qt::TabFocusReason);
            xdotool({ "key", "space" });
        } else {
            const QPoint at
                = opener->mapToGlobal(QPointF(opener->width() / 2, opener->height() / 2)).toPoint();
            xdotool({ "mousemove", QString::number(at.x()), QString::number(at.y()), "click",
                QString::number(c.button) });
        }
        ASSERT_TRUE(waitUntil([&] { return popup && popup->property("opened").toBool(); }))
            << "it did not open";

        // Escape closes what is open in front; the dictation goes on.
        xdotool({ "key", "Escape" });
        ASSERT_TRUE(waitUntil([&] { return !popup || !popup->property("visible").toBool(); }))
            << "it stayed open";
        EXPECT_FALSE(popup.isNull()) << "the page of the popup went";
        settleKeys();
        EXPECT_EQ(appState().activeWorkflow(), run);
        EXPECT_EQ(appState().menuBarStatus(), MenuBarStatus::processing(WorkflowType::transcription));
        EXPECT_TRUE(QFile::exists(recording)) << "the recording of the upload under way went";
        EXPECT_EQ(appState().page(), c.page);

        // Nothing is open any more: the next Escape is the dictation's.
        xdotool({ "key", "Escape" });
        ASSERT_TRUE(becameIdle());
        EXPECT_FALSE(sawError());
        delegate->handleDismissPopover();
    }
}

TEST_F(EscapeTest, EscapeInTheFileDialogClosesOnlyTheDialog)
{
    ASSERT_NO_FATAL_FAILURE(openTheImportPageOverAHangingUpload());
    const QString recording = hanging.recording;
    Workflow *run = hanging.run;
    AudioFileChooser *chooser = hanging.chooser;
    // "Datei wählen …": no desktop portal runs in the test session, so Qt's own dialog opens, with
    // the focus in its name field.
    chooser->pickFile();
    QPointer<QFileDialog> dialog = chooser->dialog();
    ASSERT_NE(dialog, nullptr) << "a desktop portal took the request";
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    auto *nameField = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(nameField, nullptr);
    ASSERT_TRUE(waitUntil([&] {
        return dialog->isVisible() && QGuiApplication::focusWindow() == dialog->windowHandle()
            && nameField->hasFocus();
    })) << "the dialog did not take the focus";

    // A letter in the name field opens the list of names that complete it, a window of its own;
    // Escape closes the list and leaves the dialog and the upload alone.
    const QTemporaryDir folder;
    for (const char *name : { "Aufnahme eins.m4a", "Aufnahme zwei.m4a" }) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    dialog->setDirectory(folder.path());
    QAbstractItemView *completions = nameField->completer() ? nameField->completer()->popup() : nullptr;
    ASSERT_NE(completions, nullptr);
    xdotool({ "type", "A" });
    ASSERT_TRUE(waitUntil([&] { return completions->isVisible(); })) << "the list did not open";
    xdotool({ "key", "Escape" });
    ASSERT_TRUE(waitUntil([&] { return !completions->isVisible(); })) << "the list stayed open";
    settleKeys();
    EXPECT_EQ(appState().activeWorkflow(), run);
    EXPECT_TRUE(chooser->isDialogOpen()) << "the list's Escape closed the dialog";
    ASSERT_TRUE(waitUntil([&] { return nameField->hasFocus(); }));

    // The dialog closes; the upload goes on.
    xdotool({ "key", "Escape" });
    ASSERT_TRUE(waitUntil([&] { return !chooser->isDialogOpen(); })) << "the dialog stayed open";
    settleKeys();
    EXPECT_EQ(appState().activeWorkflow(), run);
    EXPECT_EQ(appState().menuBarStatus(), MenuBarStatus::processing(WorkflowType::transcription));
    EXPECT_TRUE(QFile::exists(recording)) << "the recording of the upload under way went";
    EXPECT_EQ(appState().page(), PopoverPage::fileImport);
    EXPECT_EQ(appState().fileImportController()->phase(), FileImportPhase::idle());

    // Back on the popover, where nothing takes it: the next Escape is the dictation's.
    ASSERT_TRUE(waitUntil([&] { return popoverFocused(); })) << "the popover did not get the focus back";
    xdotool({ "key", "Escape" });
    ASSERT_TRUE(becameIdle());
    EXPECT_FALSE(sawError());
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(recording); }));
    delegate->handleDismissPopover();
}

TEST_F(EscapeTest, EscapeInTheDesktopsFileChooserClosesOnlyIt)
{
    StandInPortal portal;
    ASSERT_TRUE(portal.ready) << "the stand-in portal did not take the bus name";
    ASSERT_TRUE(waitUntil([] { return PortalFileRequest::portalAvailable(); }));
    ASSERT_NO_FATAL_FAILURE(openTheImportPageOverAHangingUpload());
    const QString recording = hanging.recording;
    Workflow *run = hanging.run;
    AudioFileChooser *chooser = hanging.chooser;
    // "Datei wählen …": the portal's dialog, another program's window, takes the focus.
    chooser->pickFile();
    EXPECT_EQ(chooser->dialog(), nullptr) << "Qt's own dialog opened";
    ASSERT_TRUE(waitUntil([&] { return portal.shownWindow != 0; }, 10000))
        << "the portal's dialog did not show";
    ASSERT_TRUE(waitUntil([] { return QGuiApplication::focusWindow() == nullptr; }))
        << "a window of Dictane kept the focus";

    // Escape reaches the portal's dialog, which closes and answers; the upload goes on.
    xdotool({ "key", "Escape" });
    ASSERT_TRUE(waitUntil([&] { return portal.cancels == 1; })) << "the portal's dialog did not get Escape";
    ASSERT_TRUE(waitUntil([&] { return !chooser->isDialogOpen(); })) << "the answer did not arrive";
    settleKeys();
    EXPECT_EQ(appState().activeWorkflow(), run);
    EXPECT_EQ(appState().menuBarStatus(), MenuBarStatus::processing(WorkflowType::transcription));
    EXPECT_TRUE(QFile::exists(recording)) << "the recording of the upload under way went";
    EXPECT_EQ(appState().fileImportController()->phase(), FileImportPhase::idle());

    // A page left while the portal's dialog shows takes the dialog with it.
    portal.shownWindow = 0;
    chooser->pickFile();
    ASSERT_TRUE(waitUntil([&] { return portal.shownWindow != 0; }, 10000))
        << "the portal's dialog did not show";
    appState().setPage(PopoverPage::main);
    ASSERT_TRUE(waitUntil([&] { return portal.closes == 1; })) << "the portal's dialog stayed open";
    EXPECT_EQ(appState().activeWorkflow(), run);

    // No chooser is open: Escape is the dictation's again, also in another program's window.
    delegate->handleDismissPopover();
    TestWindowProcess other(QStringLiteral("DictaneEscapeTestWindow"));
    ASSERT_TRUE(other.isReady());
    xdotool({ "windowactivate", "--sync", QString::number(other.windowId()) });
    ASSERT_TRUE(waitUntil([] { return QGuiApplication::focusWindow() == nullptr; }))
        << "a window of Dictane kept the focus";
    xdotool({ "key", "Escape" });
    ASSERT_TRUE(becameIdle());
    EXPECT_FALSE(sawError());
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(recording); }));
    EXPECT_EQ(portal.cancels, 1);
}
