#include "AppStateFixture.h"

#include "Fakes/GeneratedModel.h"

#include <QDir>
#include <QSignalSpy>

#include <cmath>
#include <cstdio>

class LocalModelStateTest : public AppStateTest {
protected:
    /// Waits until the main thread has applied what the download thread handed over.
    bool settled(const std::function<bool()> &condition) { return waitUntil(condition); }
    std::optional<QString> statusText() const { return m_appState->localModelDownloadStatusText(); }

    AppState &openState()
    {
        m_appState = &open();
        return *m_appState;
    }

private:
    AppState *m_appState = nullptr;
};

TEST_F(LocalModelStateTest, installsTheSelectedModelWithProgressAndSwitchesSecureModeOn)
{
    AppState &appState = openState();
    appState.installSelectedLocalModel();
    EXPECT_EQ(appState.localModelDownloadProgress(), 0.0);
    EXPECT_EQ(statusText(), QStringLiteral("Download startet..."));
    EXPECT_EQ(appState.localModelDownloadButtonTitle(), QStringLiteral("Whisper Small installieren"));

    struct Report {
        double fraction;
        double shown;
        const char *text;
    };
    const Report reports[] = {
        { 0.426, 0.426, "Download 42 %" },
        { 1.7, 1.0, "Download 100 %" },
        { -0.5, 0.0, "Download 0 %" },
        { NAN, 0.0, "Download 0 %" },
        { 0.999, 0.999, "Download 99 %" },
    };
    for (const Report &r : reports) {
        SCOPED_TRACE(r.text);
        engine->report(r.fraction);
        ASSERT_TRUE(settled([&] { return appState.localModelDownloadProgress() == r.shown; }));
        EXPECT_EQ(statusText(), QString::fromUtf8(r.text));
    }

    // A second request while the download runs starts nothing.
    appState.installSelectedLocalModel();

    installModel(small);
    engine->finish(QFileInfo(settingsPath()).path() + QStringLiteral("/models/ggml/") + small);
    ASSERT_TRUE(settled([&] { return !appState.localModelDownloadProgress(); }));
    EXPECT_EQ(engine->downloads, 1);
    EXPECT_EQ(statusText(), QStringLiteral("Whisper Small ist installiert."));
    EXPECT_FALSE(appState.localModelDownloadErrorText());
    EXPECT_TRUE(appState.appSettings().secureLocalModeEnabled);
    EXPECT_EQ(appState.appSettings().selectedLocalTranscriptionModelName, small);
    EXPECT_EQ(storedSettings()["app"]["secureLocalModeEnabled"], true);
    EXPECT_EQ(appState.localModelDownloadButtonTitle(), QStringLiteral("Whisper Small ist installiert"));
    EXPECT_TRUE(settled([&] { return engine->preparedModels().contains(small); }));
}

TEST_F(LocalModelStateTest, installingADamagedModelAgainLeavesTheModeAsItWas)
{
    storeKey(QStringLiteral("sk-test-0123456789"));
    AppState &appState = openState();
    const QString folder = QFileInfo(settingsPath()).path() + QStringLiteral("/models/ggml/") + small;
    struct Case {
        const char *name;
        bool damagedBefore;
        bool localBefore;
        bool localAfter;
    };
    const Case cases[] = {
        { "installed again, online", true, false, false },
        { "installed again, local", true, true, true },
        { "a first installation", false, false, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder).removeRecursively();
        if (c.damagedBefore) {
            ASSERT_TRUE(installDamagedModel(small));
        }
        changeAppSettings([&](AppSettings &s) { s.secureLocalModeEnabled = c.localBefore; });

        appState.installSelectedLocalModel();
        installModel(small);
        engine->finish(folder);
        ASSERT_TRUE(settled([&] { return !appState.localModelDownloadProgress(); }));
        EXPECT_EQ(statusText(), QStringLiteral("Whisper Small ist installiert."));
        EXPECT_EQ(appState.appSettings().secureLocalModeEnabled, c.localAfter);
        EXPECT_EQ(storedSettings()["app"]["secureLocalModeEnabled"], c.localAfter);

        // Control+Alt+T transcribes where the mode says.
        appState.startWorkflow(WorkflowType::transcription, WorkflowLaunchSource::hotkeyBackground);
        ASSERT_NE(active(), nullptr);
        EXPECT_EQ(active()->setup.transcriptionBackend,
            c.localAfter ? TranscriptionBackend::local : TranscriptionBackend::remote);
        appState.resetCurrentWorkflow();
    }
}

TEST_F(LocalModelStateTest, aFailedDownloadShowsItsErrorAndChangesNoSetting)
{
    AppState &appState = openState();
    appState.installSelectedLocalModel();
    engine->report(0.3);
    engine->failWith(QStringLiteral("Das geladene Modell ist unvollständig: openai_whisper-small_216MB"));
    ASSERT_TRUE(settled([&] { return appState.localModelDownloadErrorText().has_value(); }));
    EXPECT_EQ(*appState.localModelDownloadErrorText(),
        QStringLiteral("Das geladene Modell ist unvollständig: openai_whisper-small_216MB"));
    EXPECT_FALSE(appState.localModelDownloadProgress());
    EXPECT_FALSE(statusText());
    EXPECT_FALSE(appState.appSettings().secureLocalModeEnabled);
    EXPECT_FALSE(QFile::exists(settingsPath()));

    // A new attempt clears the error.
    appState.installSelectedLocalModel();
    EXPECT_FALSE(appState.localModelDownloadErrorText());
    engine->failWith(QStringLiteral("nochmal"));
    ASSERT_TRUE(settled([&] { return appState.localModelDownloadErrorText().has_value(); }));
}

TEST_F(LocalModelStateTest, aFailedDownloadsErrorGoesOnceItsModelIsInstalledOrAnotherIsPicked)
{
    AppState &appState = openState();
    const QString folder = dataFolder() + QStringLiteral("/models/ggml/");
    struct Case {
        const char *what;
        std::function<void()> act;
        /// The change is on disk: it counts once the pages have heard of it.
        bool onDisk;
        bool errorGoes;
    };
    const Case cases[] = {
        { "the model put in place by hand", [&] { installModel(small); }, true, true },
        { "another model picked",
            [&] { changeAppSettings([](AppSettings &s) { s.selectedLocalTranscriptionModelName = turbo; }); },
            false, true },
        { "another model put in place", [&] { installModel(QStringLiteral("my-model")); }, true, false },
        { "another setting changed",
            [&] { changeAppSettings([](AppSettings &s) { s.secureLocalModeEnabled = true; }); }, false,
            false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(folder).removeRecursively();
        changeAppSettings([](AppSettings &s) {
            s.selectedLocalTranscriptionModelName = small;
            s.secureLocalModeEnabled = false;
        });
        appState.installSelectedLocalModel();
        engine->failWith(QStringLiteral("Der Download des Modells ist fehlgeschlagen (HTTP-Status 404)."));
        ASSERT_TRUE(settled([&] { return appState.localModelDownloadErrorText().has_value(); }));
        // The pages have seen the store without the folder: what they hear next comes from the
        // case alone.
        appState.refreshLocalModels();

        QSignalSpy told(&appState, &AppState::localModelChanged);
        c.act();
        if (c.onDisk) {
            ASSERT_TRUE(settled([&] { return told.count() > 0; })) << "the change went unnoticed";
        }
        EXPECT_EQ(appState.localModelDownloadErrorText().has_value(), !c.errorGoes);
    }
}

TEST_F(LocalModelStateTest, aProgressReportAfterTheEndOfItsDownloadIsIgnored)
{
    AppState &appState = openState();
    QSignalSpy changes(&appState, &AppState::localModelDownloadChanged);
    appState.installSelectedLocalModel();
    engine->failWith(QStringLiteral("Netzwerkfehler"));
    ASSERT_TRUE(settled([&] { return appState.localModelDownloadErrorText().has_value(); }));

    // A report that was still on its way: left as progress, it would block every later install.
    const std::function<void(double)> earlier = engine->handler;
    earlier(0.5);
    QCoreApplication::processEvents();
    EXPECT_FALSE(appState.localModelDownloadProgress());

    appState.installSelectedLocalModel();
    EXPECT_EQ(appState.localModelDownloadProgress(), 0.0);
    engine->report(0.2);
    ASSERT_TRUE(settled([&] { return appState.localModelDownloadProgress() == 0.2; }));
    earlier(0.9);
    QCoreApplication::processEvents();
    EXPECT_EQ(appState.localModelDownloadProgress(), 0.2);
    engine->failWith(QStringLiteral("Netzwerkfehler"));
    ASSERT_TRUE(settled([&] { return !appState.localModelDownloadProgress(); }));
}

TEST_F(LocalModelStateTest, secureLocalModeInstallsOnlyAMissingModel)
{
    installModel(small);
    AppState &appState = openState();
    appState.enableSecureLocalMode();
    EXPECT_TRUE(appState.appSettings().secureLocalModeEnabled);
    EXPECT_FALSE(appState.localModelDownloadProgress());
    EXPECT_TRUE(settled([&] { return engine->preparedModels() == QStringList { small }; }));

    changeAppSettings([](AppSettings &s) {
        s.secureLocalModeEnabled = false;
        s.selectedLocalTranscriptionModelName = QStringLiteral("openai_whisper-large-v3-v20240930_626MB");
    });
    appState.enableSecureLocalMode();
    EXPECT_EQ(appState.localModelDownloadProgress(), 0.0);
    engine->failWith(QStringLiteral("Netzwerkfehler"));
    ASSERT_TRUE(settled([&] { return !appState.localModelDownloadProgress(); }));
    // The mode stays on; every workflow is refused until a model is installed.
    EXPECT_TRUE(appState.appSettings().secureLocalModeEnabled);
}

TEST_F(LocalModelStateTest, aModelFileReplacedOnDiskIsLoadedAheadOfTheNextDictation)
{
    installModel(small);
    writeSettings(R"({"app":{"secureLocalModeEnabled":true}})");
    AppState &appState = openState();
    ASSERT_TRUE(settled([&] { return engine->preparedModels() == QStringList { small }; }));

    // Another model written beside the file and moved over it.
    const QString file
        = dataFolder() + QStringLiteral("/models/ggml/") + small + QStringLiteral("/ggml-model.bin");
    QFile incoming(file + QStringLiteral(".new"));
    ASSERT_TRUE(incoming.open(QIODevice::WriteOnly));
    ASSERT_EQ(incoming.write(otherGeneratedModel()), otherGeneratedModel().size());
    incoming.close();
    ASSERT_EQ(
        std::rename(QFile::encodeName(incoming.fileName()).constData(), QFile::encodeName(file).constData()),
        0);
    EXPECT_TRUE(settled([&] {
        return engine->preparedModels() == (QStringList { small, small });
    })) << "the new file waits for the next dictation to load";
    EXPECT_TRUE(appState.hasInstalledLocalModel());
}

TEST_F(LocalModelStateTest, aDamagedModelIsToldOnceItsCheckInTheBackgroundLands)
{
    installDamagedModel(small);
    writeSettings(R"({"app":{"secureLocalModeEnabled":true}})");
    AppState::Environment held = environment();
    std::vector<std::function<void()>> pending;
    held.runInBackground = [&](std::function<void()> work) { pending.push_back(std::move(work)); };
    AppState appState(std::move(held));
    QSignalSpy told(&appState, &AppState::localModelChanged);
    // Until then the file counts by its first bytes.
    EXPECT_EQ(appState.localModelDownloadButtonTitle(), QStringLiteral("Whisper Small ist installiert"));

    // The check, and the start's key read, probe and prewarm.
    while (!pending.empty()) {
        for (const auto &work : std::exchange(pending, {}))
            work();
    }
    ASSERT_TRUE(settled([&] { return told.count() > 0; }));
    EXPECT_EQ(told.count(), 1);
    EXPECT_EQ(appState.localModelDownloadButtonTitle(), QStringLiteral("Whisper Small neu installieren"));
    EXPECT_FALSE(appState.hasInstalledLocalModel());
    const QString damaged = QStringLiteral("Lokales Sprachmodell ist beschädigt. Bitte neu installieren.");
    EXPECT_EQ(appState.workflowSubtitle(WorkflowType::transcription), damaged);
    EXPECT_EQ(appState.unavailableReason(WorkflowType::localTranscription), damaged);
}

TEST_F(LocalModelStateTest, takesOverTheFirstOllamaModelOnceAndFallsBackWithoutServer)
{
    ollama->answer({ QStringLiteral("llama3:8b"), QStringLiteral("qwen2.5:7b") });
    // Not waiting for the key store: the probe's answer must arrive under the spy's eyes.
    AppState &appState = openWithoutWaiting();
    QSignalSpy resolvedChanged(&appState, &AppState::resolvedLocalLLMModelChanged);
    ASSERT_TRUE(settled([&] { return appState.ollamaReachable(); }));
    EXPECT_EQ(appState.ollamaModels(), (QStringList { "llama3:8b", "qwen2.5:7b" }));
    EXPECT_EQ(appState.appSettings().localLLMModel, QStringLiteral("llama3:8b"));
    EXPECT_EQ(storedSettings()["app"]["localLLMModel"], "llama3:8b");
    EXPECT_EQ(appState.resolvedLocalLLMModel(), QStringLiteral("llama3:8b"));
    EXPECT_EQ(resolvedChanged.count(), 1);

    // A chosen model stays, listed or not.
    ollama->answer({});
    appState.refreshOllamaStatus();
    ASSERT_TRUE(settled([&] { return !appState.ollamaReachable(); }));
    EXPECT_TRUE(appState.ollamaModels().isEmpty());
    EXPECT_EQ(appState.resolvedLocalLLMModel(), QStringLiteral("llama3:8b"));

    changeAppSettings([](AppSettings &s) { s.localLLMModel.clear(); });
    EXPECT_EQ(appState.resolvedLocalLLMModel(), QStringLiteral("mistral:7b"));
    EXPECT_EQ(resolvedChanged.count(), 2);
}

TEST_F(LocalModelStateTest, theModePanelsQueriesReadTheStore)
{
    installModel(QStringLiteral("my-model"));
    AppState &appState = openState();
    EXPECT_TRUE(appState.hasInstalledLocalModel());
    EXPECT_EQ(
        appState.localModelOptions(), (QStringList { small, turbo, large, QStringLiteral("my-model") }));

    struct Case {
        QString name;
        const char *displayName;
        const char *shortName;
        bool installed;
    };
    const Case cases[] = {
        { QString(), "Whisper Small", "Whisper Small", false },
        { QStringLiteral("  ") + turbo + QStringLiteral("\n"), "Whisper Large v3 Turbo", "Whisper Turbo",
            false },
        { large, "Whisper Large v3", "Whisper Large", false },
        { QStringLiteral("my-model"), "my model", "my model", true },
        { QStringLiteral("../my-model"), "../my model", "../my model", false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(appState.localModelDisplayName(c.name), QString::fromUtf8(c.displayName));
        EXPECT_EQ(appState.localModelShortDisplayName(c.name), QString::fromUtf8(c.shortName));
        EXPECT_EQ(appState.isLocalModelInstalled(c.name), c.installed);
    }
}

TEST_F(LocalModelStateTest, anInstallTellsTheViewsThatAModelIsThere)
{
    AppState &appState = openState();
    EXPECT_FALSE(appState.hasInstalledLocalModel());
    // What a view bound to the two properties reads at each notification.
    std::vector<std::pair<bool, bool>> seen;
    QObject::connect(&appState, &AppState::localModelChanged, [&] {
        seen.emplace_back(appState.property("hasInstalledLocalModel").toBool(),
            appState.property("localModelOptions").toStringList().contains(turbo));
    });
    changeAppSettings([](AppSettings &s) { s.selectedLocalTranscriptionModelName = turbo; });
    seen.clear();

    appState.installSelectedLocalModel();
    installModel(turbo);
    engine->finish(QFileInfo(settingsPath()).path() + QStringLiteral("/models/ggml/") + turbo);
    ASSERT_TRUE(settled([&] { return !appState.localModelDownloadProgress(); }));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), std::make_pair(true, true));
    EXPECT_TRUE(appState.isLocalModelInstalled(turbo));
}

TEST_F(LocalModelStateTest, theStoreIsLookedAtAgainWhenThePopoverOpensAndWhenADictationStartsOrIsRefused)
{
    installModel(small);
    writeSettings(R"({"app":{"hasSeenOnboarding":true,"secureLocalModeEnabled":true}})");
    AppState &appState = openState();
    const QString path
        = dataFolder() + QStringLiteral("/models/ggml/") + small + QStringLiteral("/ggml-model.bin");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray model = file.readAll();
    file.close();

    struct Case {
        const char *what;
        std::function<void()> look;
    };
    const Case cases[] = {
        { "the popover opens", [&] { appState.prepareForPopoverPresentation(); } },
        { "a hotkey dictation starts or is refused",
            [&] {
                appState.startWorkflow(WorkflowType::transcription, WorkflowLaunchSource::hotkeyBackground);
            } },
        { "a dictation from the popover starts or is refused",
            [&] { appState.startWorkflow(QStringLiteral("transcription")); } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Told before the event loop runs again, so before the folder's watcher can tell it.
        QSignalSpy told(&appState, &AppState::localModelChanged);
        ASSERT_TRUE(QFile::remove(path));
        c.look();
        EXPECT_EQ(told.count(), 1);
        EXPECT_FALSE(appState.hasInstalledLocalModel());
        EXPECT_EQ(appState.localModelDownloadButtonTitle(), QStringLiteral("Whisper Small installieren"));
        EXPECT_EQ(appState.activeWorkflow(), nullptr) << "started without its model";

        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(model), model.size());
        file.close();
        told.clear();
        c.look();
        EXPECT_EQ(told.count(), 1);
        EXPECT_TRUE(appState.hasInstalledLocalModel());
        EXPECT_EQ(appState.localModelDownloadButtonTitle(), QStringLiteral("Whisper Small ist installiert"));
        appState.resetCurrentWorkflow();
        // What the check of the file put back tells in the background arrives before the next case.
        waitForPostedCalls();
    }
}
