#include "GeneratedModel.h"
#include "HubServer.h"
#include "ModelStoreFixture.h"

#include "Platform/Curl/CurlHttpTransport.h"
#include "SpeechEngine/SpeechEngine.h"

#include <latch>
#include <thread>

namespace {

const QString small = LocalTranscriptionService::smallModelName();
const QString large = LocalTranscriptionService::largeModelName();

} // namespace

class EngineCacheTest : public ModelStoreTest {
protected:
    void installGenerated(const QString &name) { install(name, generatedModel()); }

    LocalTranscriptionService m_service;
};

TEST_F(EngineCacheTest, sameModelIsLoadedOnceAndAnotherReplacesIt)
{
    installGenerated(small);
    installGenerated(QStringLiteral("custom"));

    m_service.prepare(small);
    m_service.prepare(QStringLiteral(" %1\n").arg(small));
    m_service.prepare(QString()); // blank is the small model
    EXPECT_EQ(m_service.engineLoadCountForTesting(), 1);
    EXPECT_EQ(m_service.loadedModelNameForTesting(), small);

    m_service.prepare(QStringLiteral("custom"));
    m_service.prepare(QStringLiteral("custom"));
    EXPECT_EQ(m_service.engineLoadCountForTesting(), 2);
    EXPECT_EQ(m_service.loadedModelNameForTesting(), QStringLiteral("custom"));

    // A name that is not installed resolves to the first installed model.
    m_service.prepare(QStringLiteral("gone"));
    EXPECT_EQ(m_service.engineLoadCountForTesting(), 3);
    EXPECT_EQ(m_service.loadedModelNameForTesting(), small);
}

TEST_F(EngineCacheTest, overlappingLookupsShareOneLoad)
{
    installGenerated(small);
    constexpr int lookups = 8;
    std::latch start(lookups);
    std::vector<std::jthread> threads;
    std::atomic<int> failures { 0 };
    for (int i = 0; i < lookups; ++i) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            try {
                m_service.prepare(small);
            } catch (...) {
                ++failures;
            }
        });
    }
    threads.clear();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(m_service.engineLoadCountForTesting(), 1);
}

TEST_F(EngineCacheTest, failedLookupsKeepTheLoadedEngine)
{
    installGenerated(small);
    m_service.prepare(small);

    // The magic is right but the rest is not a model: the engine's own error comes through.
    install(QStringLiteral("broken"), QByteArray("lmgg and nothing else"));
    EXPECT_THROW(m_service.prepare(QStringLiteral("broken")), speechengine::ModelError);
    EXPECT_EQ(m_service.loadedModelNameForTesting(), small);

    m_service.prepare(small);
    EXPECT_EQ(m_service.engineLoadCountForTesting(), 2);
}

TEST_F(EngineCacheTest, missingModelNamesItsFolder)
{
    // Nothing installed: the name itself is looked up and is missing. A name reaching out of the
    // store is missing too, even though a model lies where it points.
    writeModel(m_data.path() + QStringLiteral("/models/outside"), generatedModel());
    for (const QString &name : { QStringLiteral(" other "), QStringLiteral("../outside") }) {
        const QString folder = folderOf(name.trimmed());
        try {
            m_service.prepare(name);
            ADD_FAILURE() << name.toStdString();
        } catch (const LocalTranscriptionError &error) {
            EXPECT_EQ(error.kind(), LocalTranscriptionError::Kind::modelMissing);
            EXPECT_EQ(error.description(), QStringLiteral("Lokales Modell fehlt: ") + folder);
        }
    }
    EXPECT_EQ(m_service.engineLoadCountForTesting(), 0);
    EXPECT_EQ(m_service.loadedModelNameForTesting(), std::nullopt);
}

TEST_F(EngineCacheTest, reinstallingTheLoadedModelDropsIt)
{
    HubServer hub(generatedModel());
    LocalTranscriptionService::setHubBaseURLForTesting(hub.baseURL());
    m_service.setHttpTransport(std::make_shared<CurlHttpTransport>());

    installGenerated(small);
    m_service.prepare(small);

    // Another model's installation leaves the loaded one alone.
    m_service.downloadAndInstall(large, {});
    EXPECT_EQ(m_service.loadedModelNameForTesting(), small);

    // The loaded model's files are damaged and installed afresh: the next lookup reads them anew.
    install(small, QByteArray("damaged"));
    m_service.downloadAndInstall(small, {});
    EXPECT_EQ(m_service.loadedModelNameForTesting(), std::nullopt);
    m_service.prepare(small);
    EXPECT_EQ(m_service.engineLoadCountForTesting(), 2);

    LocalTranscriptionService::setHubBaseURLForTesting(QUrl());
}
