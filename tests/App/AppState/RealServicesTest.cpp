#include "AppStateFixture.h"

#include "Fakes/GeneratedModel.h"
#include "Fakes/LoopbackServer.h"
#include "Platform/Curl/CurlHttpTransport.h"
#include "Services/Local/HubServer.h"
#include "Services/LocalModelCatalog.h"
#include "Services/LocalModelStore.h"
#include "Services/OllamaService.h"

// The on-device model state against the engine service with a loopback model hub and a
// generated model, and the Ollama state against a loopback server.

class RealServicesTest : public AppStateTest {
protected:
    RealServicesTest()
    {
        m_service->setHttpTransport(m_curl);
        auto service = m_service;
        auto prepared = m_prepared;
        engineOverride = {
            [service, prepared](const QString &model) {
                service->prepare(model);
                prepared->store(true);
            },
            [service](const QString &model, const std::function<void(double)> &progress) {
                return service->downloadAndInstall(model, progress).toLocalFile();
            },
        };
    }
    ~RealServicesTest() override { LocalModelCatalog::setHubOverride(std::nullopt); }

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

TEST_F(RealServicesTest, installsTheSelectedModelFromTheHubAndLoadsIt)
{
    HubServer hub(generatedModel());
    LocalModelCatalog::setHubOverride(hub.standIn());
    AppState &appState = openWithRealServices(QUrl(QStringLiteral("http://127.0.0.1:1/")));
    EXPECT_FALSE(appState.isWorkflowAvailable(WorkflowType::localTranscription));

    appState.installSelectedLocalModel();
    ASSERT_TRUE(waitUntil([&] { return !appState.localModelDownloadProgress(); }, 30000));
    EXPECT_EQ(appState.localModelDownloadStatusText(), QStringLiteral("Whisper Small ist installiert."));
    EXPECT_FALSE(appState.localModelDownloadErrorText());
    EXPECT_EQ(appState.appSettings().selectedLocalTranscriptionModelName, small);
    EXPECT_TRUE(appState.appSettings().secureLocalModeEnabled);
    EXPECT_TRUE(appState.isWorkflowAvailable(WorkflowType::transcription));
    EXPECT_EQ(appState.localModelDownloadButtonTitle(), QStringLiteral("Whisper Small ist installiert"));
    EXPECT_TRUE(waitUntil([&] { return m_prepared->load(); }, 30000));
}

TEST_F(RealServicesTest, aDamagedModelIsOfferedForInstallationAgainAndReplacedByIt)
{
    HubServer hub(generatedModel());
    LocalModelCatalog::setHubOverride(hub.standIn());
    // A model cut short, which an earlier version let count as installed.
    installDamagedModel(small);
    const QString file = LocalModelStore::modelFolder(small) + QStringLiteral("/ggml-model.bin");
    const QByteArray damaged = [&] {
        QFile model(file);
        return model.open(QIODevice::ReadOnly) ? model.readAll() : QByteArray();
    }();
    writeSettings(R"({"app":{"secureLocalModeEnabled":true}})");

    AppState &appState = openWithRealServices(QUrl(QStringLiteral("http://127.0.0.1:1/")));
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

TEST_F(RealServicesTest, followsTheModelsOfTheOllamaServer)
{
    LoopbackServer server;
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
    EXPECT_EQ(appState.appSettings().localLLMModel, QStringLiteral("qwen2.5:7b"));

    listing = false;
    appState.refreshOllamaStatus();
    ASSERT_TRUE(waitUntil([&] { return !appState.ollamaReachable(); }));
    EXPECT_TRUE(appState.ollamaModels().isEmpty());
    EXPECT_EQ(appState.resolvedLocalLLMModel(), QStringLiteral("qwen2.5:7b"));
}
