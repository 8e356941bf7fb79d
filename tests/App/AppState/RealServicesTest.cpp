/*
 * Drives the application state through real installation, loading, transcription and server
 * queries, with loopback servers and fake audio capture in place of the outside world. The fixture
 * hands one curl transport to the transcription service and the Ollama client, and puts both
 * behind the override hooks of the base fixture. Those hooks, the hub override, the settings and
 * the launcher are set before the state is opened. Work then finishes in the background, so the
 * tests poll with waitUntil before they check texts, settings, files and history. The decoding
 * test swaps the decoder program case by case and ends by retrying the last recording that was
 * kept.
 */
#include "AppStateFixture.h"

#include "App/LiveWorkflowLauncher.h"
#include "Fakes/FakeAudioCapture.h"
#include "Fakes/GeneratedModel.h"
#include "Fakes/LoopbackServer.h"
#include "Platform/Curl/CurlHttpTransport.h"
#include "Platform/Media/AudioDecoderProcess.h"
#include "Services/Local/HubServer.h"
#include "Services/LocalModelCatalog.h"
#include "Services/LocalModelStore.h"
#include "Services/OllamaService.h"

#include <QScopeGuard>

// The on-device model state against the engine service with a loopback model hub and a
// generated model, its dictations through the real decoding program and stand-ins of it, and the
// Ollama state against a loopback server.

class RealServicesTest : public AppStateTest {
protected:
    // Connects the state's engine hooks to the real service. The closures capture copies of the
    // shared pointers, not the fixture, so the service and the flag live as long as any closure
    // that uses them.
    RealServicesTest()
    {
        m_service->setHttpTransport(m_curl);
        auto service = m_service;
        auto prepared = m_prepared;
        engineOverride = {
            [service, prepared](const QString &model) {
                // The flag is raised after prepare() has returned, so a true value means that the
                // call came to its end. An exception from prepare() would leave it false.
                service->prepare(model);
                prepared->store(true);
            },
            [service](const QString &model, const std::function<void(double)> &progress) {
                // The service answers with a URL while the hook has to return a path, hence the
                // conversion.
                return service->downloadAndInstall(model, progress).toLocalFile();
            },
        };
    }
    // The hub override is static state that outlives a test. Without this reset the next test
    // could be sent to a hub server that was destroyed with the test body.
    ~RealServicesTest() override { LocalModelCatalog::setHubOverride(std::nullopt); }

    // Takes the server address as an argument because a loopback server's address is known only
    // inside the test. The closure shares ownership of the client, which therefore stays alive
    // after this method returns.
    AppState &openWithRealServices(const QUrl &ollamaURL)
    {
        auto ollama = std::make_shared<OllamaService>(m_curl, ollamaURL);
        ollamaOverride = [ollama] { return ollama->installedModels(); };
        return open();
    }

    std::shared_ptr<CurlHttpTransport> m_curl = std::make_shared<CurlHttpTransport>();
    std::shared_ptr<LocalTranscriptionService> m_service = std::make_shared<LocalTranscriptionService>();
    /// Set once a prewarm has loaded a model.
    std::shared_ptr<std::atomic<bool>> m_prepared = std::make_shared<std::atomic<bool>>(false);
};

// The whole path of a first installation: nothing is available, the model comes from the hub, the
// settings switch to it, and a prewarm loads it.
TEST_F(RealServicesTest, installsTheSelectedModelFromTheHubAndLoadsIt)
{
    HubServer hub(generatedModel());
    LocalModelCatalog::setHubOverride(hub.standIn());
    // Ollama plays no part here, so its address is a loopback port where no server is expected to
    // answer.
    AppState &appState = openWithRealServices(QUrl(QStringLiteral("http://127.0.0.1:1/")));
    EXPECT_FALSE(appState.isWorkflowAvailable(WorkflowType::localTranscription));

    appState.installSelectedLocalModel();
    // The progress value empties on failure as well as on success, so the end of the wait proves
    // nothing about the outcome. The status and error texts below tell the two apart.
    ASSERT_TRUE(waitUntil([&] { return !appState.localModelDownloadProgress(); }, 30000));
    EXPECT_EQ(appState.localModelDownloadStatusText(), QStringLiteral("Whisper Small ist installiert."));
    EXPECT_FALSE(appState.localModelDownloadErrorText());
    EXPECT_EQ(appState.appSettings().selectedLocalTranscriptionModelName, small);
    // No settings were written before, so it is the installation that turned the secure local mode
    // on. After a failed one the mode stays off, as showsWhyAnInstallationFailed checks.
    EXPECT_TRUE(appState.appSettings().secureLocalModeEnabled);
    EXPECT_TRUE(appState.isWorkflowAvailable(WorkflowType::transcription));
    EXPECT_EQ(appState.localModelDownloadButtonTitle(), QStringLiteral("Whisper Small ist installiert"));
    // Loading is waited for separately because the end of the download does not mean that the
    // engine has finished preparing the model.
    EXPECT_TRUE(waitUntil([&] { return m_prepared->load(); }, 30000));
}

// Covers a model file that is present but unusable: it must not count as installed, must not be
// loaded and must not be touched until the user installs again.
TEST_F(RealServicesTest, aDamagedModelIsOfferedForInstallationAgainAndReplacedByIt)
{
    HubServer hub(generatedModel());
    LocalModelCatalog::setHubOverride(hub.standIn());
    // A model cut short, which an earlier version let count as installed.
    installDamagedModel(small);
    const QString file = LocalModelStore::modelFolder(small) + QStringLiteral("/ggml-model.bin");
    // The bytes are read before the state is opened, so that the later comparison would notice a
    // start that deletes, shortens or rewrites the file.
    const QByteArray damaged = [&] {
        QFile model(file);
        return model.open(QIODevice::ReadOnly) ? model.readAll() : QByteArray();
    }();
    // With the secure local mode on, transcription depends on the local model, so the damage shows
    // up as the reason why that workflow is unavailable.
    writeSettings(R"({"app":{"secureLocalModeEnabled":true}})");

    AppState &appState = openWithRealServices(QUrl(QStringLiteral("http://127.0.0.1:1/")));
    // The file's condition is not expected to be known as soon as the state opens, so the button
    // title is polled. Once it offers a new installation, the checks below can be made without
    // waiting.
    ASSERT_TRUE(waitUntil([&] {
        return appState.localModelDownloadButtonTitle() == QStringLiteral("Whisper Small neu installieren");
    }));
    EXPECT_FALSE(appState.hasInstalledLocalModel());
    EXPECT_EQ(appState.unavailableReason(WorkflowType::transcription),
        QStringLiteral("Lokales Sprachmodell ist beschädigt. Bitte neu installieren."));
    EXPECT_FALSE(m_prepared->load());
    QFile model(file);
    ASSERT_TRUE(model.open(QIODevice::ReadOnly));
    EXPECT_EQ(model.readAll(), damaged) << "the user's file stays until a new one replaces it";
    // Closed before the installation starts, so that the test holds no handle on the file that is
    // about to be replaced.
    model.close();

    appState.installSelectedLocalModel();
    ASSERT_TRUE(waitUntil([&] { return !appState.localModelDownloadProgress(); }, 30000));
    EXPECT_FALSE(appState.localModelDownloadErrorText());
    EXPECT_EQ(appState.localModelDownloadButtonTitle(), QStringLiteral("Whisper Small ist installiert"));
    EXPECT_TRUE(appState.isWorkflowAvailable(WorkflowType::transcription));
    EXPECT_TRUE(waitUntil([&] { return m_prepared->load(); }, 30000));
}

TEST_F(RealServicesTest, showsWhyAnInstallationFailed)
{
    HubServer hub(generatedModel());
    // Chosen before the installation is started, so that the download already gets the wrong
    // content. The transfer itself is answered; it is the check of the received file that fails.
    hub.answer = HubServer::Answer::wrongMagic;
    LocalModelCatalog::setHubOverride(hub.standIn());
    AppState &appState = openWithRealServices(QUrl(QStringLiteral("http://127.0.0.1:1/")));

    appState.installSelectedLocalModel();
    ASSERT_TRUE(waitUntil([&] { return appState.localModelDownloadErrorText().has_value(); }, 30000));
    EXPECT_EQ(*appState.localModelDownloadErrorText(),
        QStringLiteral(
            "Das geladene Modell ist nicht die erwartete Modelldatei: openai_whisper-small_216MB"));
    EXPECT_FALSE(appState.localModelDownloadProgress());
    EXPECT_FALSE(appState.appSettings().secureLocalModeEnabled);
}

// Follows the server through two states, listing and failing, and checks that the user's chosen
// model outlives the loss of the list.
TEST_F(RealServicesTest, followsTheModelsOfTheOllamaServer)
{
    LoopbackServer server;
    // Atomic because the request handler reads it on a server thread while the test thread changes
    // it.
    std::atomic<bool> listing = true;
    server.server().Get("/api/tags", [&](const httplib::Request &, httplib::Response &response) {
        if (listing)
            response.set_content(
                R"({"models":[{"name":"qwen2.5:7b"},{"name":"llama3.2:latest"}]})", "application/json");
        else
            response.status = 500;
    });
    server.start();
    AppState &appState = openWithRealServices(server.baseUrl());
    ASSERT_TRUE(waitUntil([&] { return appState.ollamaReachable(); }));
    EXPECT_EQ(appState.ollamaModels(), (QStringList { "qwen2.5:7b", "llama3.2:latest" }));
    // No model was set in the settings, so the first of the two listed names is taken over.
    EXPECT_EQ(appState.appSettings().localLLMModel, QStringLiteral("qwen2.5:7b"));

    // From here on the server still accepts connections but answers with status 500. That counts
    // as unreachable too, and the list is emptied rather than left stale.
    listing = false;
    appState.refreshOllamaStatus();
    ASSERT_TRUE(waitUntil([&] { return !appState.ollamaReachable(); }));
    EXPECT_TRUE(appState.ollamaModels().isEmpty());
    // The chosen name comes from the settings, not from the list, so it still resolves while the
    // list is empty.
    EXPECT_EQ(appState.resolvedLocalLLMModel(), QStringLiteral("qwen2.5:7b"));
}

// Runs four decoder failures through the live launcher and the real service. Three are the
// program's fault and keep the recording; the one caused by the recording itself drops it.
TEST_F(RealServicesTest, aLocalDictationWhoseDecodingProgramFailsKeepsItsRecordingAndSaysWhy)
{
    installModel(small);
    writeSettings(R"({"app":{"secureLocalModeEnabled":true,"hasSeenOnboarding":true}})");
    // Bounds how much text the model may produce, which keeps the successful transcription at the
    // end of the test short.
    m_service->limitDecodedTokensForTesting(16);
    ServiceCalls calls;
    calls.transcribeLocally
        = [service = m_service](const QString &path, const QString &language, const QString &model,
              std::stop_token stop) { return service->transcribe(path, language, model, stop); };
    FakeAudioCaptureFactory captures;
    QTemporaryDir recordings;
    workflowLauncher = std::make_shared<LiveWorkflowLauncher>(captures.factory(), calls, recordings.path());
    AppState &appState = openWithRealServices(QUrl(QStringLiteral("http://127.0.0.1:1/")));
    struct Failure {
        QString message;
        bool recordingKept;
    };
    std::vector<Failure> failures;
    QObject::connect(
        &appState, &AppState::activeWorkflowFailed, [&](Workflow *, const QString &message, bool kept, bool) {
            failures.push_back({ message, kept });
        });

    // Stand-ins for the decoding program.
    const auto restore = qScopeGuard([] { audiodecoderprocess::setProgramForTesting({}); });
    QTemporaryDir programs;
    // Writes a script and makes it executable. The file is closed when the lambda returns, which
    // flushes the text and matters for starting it: Linux refuses to execute a file that is still
    // open for writing.
    const auto program = [&](const char *name, const QByteArray &text) {
        QFile file(programs.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return file.fileName();
    };
    // A path in the temporary folder at which no file is created, so starting the program fails.
    const QString missing = programs.filePath(QStringLiteral("dictane-audio-decoder"));
    // The shell sends the signal to itself, so the process ends by a signal as in a real crash,
    // not with an exit code.
    const QString crashing = program("crashing", "#!/bin/sh\nkill -SEGV $$\n");
    // Exit code 0 without any output: success by status alone must not be taken for an answer.
    const QString silent = program("silent", "#!/bin/sh\nexit 0\n");
    const QString speech = QStringLiteral(LOCAL_TRANSCRIPTION_CLIPS "/speech.m4a");
    const struct {
        const char *name;
        QString program;
        /// The recording: a file of speech, or the bytes the fake capture wrote.
        bool damaged;
        // The program's path is already filled in where the text names it. Where the text names
        // the recording, %1 is still open, because that path is known only once the run has
        // started.
        QString message;
        bool kept;
    } cases[] = {
        { "missing", missing, false,
            QStringLiteral("Audiodateien können nicht gelesen werden: Das Programm dafür fehlt (%1). Bitte "
                           "Dictane neu installieren.")
                .arg(missing),
            true },
        { "crashes", crashing, false,
            QStringLiteral("Das Programm zum Lesen der Audiodatei ist abgestürzt (%1). Bitte nochmal "
                           "versuchen; hilft das nicht, Dictane neu installieren.")
                .arg(crashing),
            true },
        // The recording is damaged: the decoding program says so, and another try would not help.
        { "refuses the recording", QString(), true,
            QStringLiteral("Die Audiodatei kann nicht gelesen werden (nicht zu öffnen): %1"), false },
        { "ends without an answer", silent, false,
            QStringLiteral("Das Programm zum Lesen der Audiodatei hat keine gültige Antwort gegeben (%1). "
                           "Bitte nochmal versuchen; hilft das nicht, Dictane neu installieren.")
                .arg(silent),
            true },
    };
    // Declared outside the loop because the retry after it works on the recording of the last
    // case.
    QString recording;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        audiodecoderprocess::setProgramForTesting(c.program.toStdString());
        // Drops what the previous case kept, so that the checks below speak about this case alone.
        appState.discardKeptRecording();
        failures.clear();
        appState.startWorkflow(WorkflowType::transcription, WorkflowLaunchSource::hotkeyBackground);
        ASSERT_NE(appState.activeWorkflow(), nullptr);
        recording = captures.last().filePath;
        if (!c.damaged) {
            // QFile::copy does not overwrite, so the bytes from the fake capture have to go before
            // the speech clip can take their place.
            QFile::remove(recording);
            ASSERT_TRUE(QFile::copy(speech, recording));
        }
        captures.last().time = 2.0;
        appState.activeWorkflow()->stop();
        ASSERT_TRUE(waitUntil([&] { return !failures.empty(); }, 60000));
        // Only the refused recording still has an open %1 here. Calling arg() on the other texts
        // would find no marker and log a warning.
        const QString message
            = c.message.contains(QStringLiteral("%1")) ? c.message.arg(recording) : c.message;
        EXPECT_EQ(failures.back().message.toStdString(), message.toStdString());
        EXPECT_EQ(failures.back().recordingKept, c.kept);
        // Shown as every failure is: the tray's error, and the card of a kept recording.
        EXPECT_EQ(appState.menuBarStatus(), MenuBarStatus::error(WorkflowType::transcription));
        EXPECT_EQ(appState.hasKeptRecording(), c.kept);
        if (c.kept) {
            EXPECT_EQ(appState.keptRecordingReason().toStdString(), message.toStdString());
            EXPECT_TRUE(QFile::exists(recording));
        } else {
            EXPECT_TRUE(waitUntil([&] { return !QFile::exists(recording); }));
        }
        EXPECT_EQ(appState.historyService()->count(), 0);
    }

    // With the program back in place, the kept recording is transcribed.
    audiodecoderprocess::setProgramForTesting({});
    // The last case kept its recording, so there is one to send. The history was empty after all
    // the failures, which is why a count of 1 marks this success.
    appState.retryKeptRecording();
    ASSERT_TRUE(waitUntil([&] { return appState.historyService()->count() == 1; }, 60000))
        << (failures.empty() ? std::string() : failures.back().message.toStdString());
    EXPECT_FALSE(appState.hasKeptRecording());
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(recording); }));
}
