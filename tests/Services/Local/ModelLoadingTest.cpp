#include "Fakes/GeneratedModel.h"
#include "HubServer.h"
#include "ModelStoreFixture.h"

#include "Platform/Curl/CurlHttpTransport.h"
#include "SpeechEngine/SpeechEngine.h"

// How the service finds and loads the models of the store.

namespace {

const QString small = LocalTranscriptionService::smallModelName();
const QString large = LocalTranscriptionService::largeModelName();

} // namespace

class ModelLoadingTest : public ModelStoreTest {
protected:
    LocalTranscriptionService m_service;
};

TEST_F(ModelLoadingTest, missingModelNamesItsFolder)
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

    // Once one model is installed, a name that is not resolves to it.
    install(QStringLiteral("custom"), generatedModel());
    EXPECT_NO_THROW(m_service.prepare(QStringLiteral("gone")));
}

TEST_F(ModelLoadingTest, aDamagedModelIsNeitherInstalledNorLoadedAndStaysAsItIs)
{
    const struct {
        const char *name;
        QByteArray bytes;
        bool damaged;
    } cases[] = {
        { "cut short", generatedModel().first(generatedModel().size() - 100), true },
        { "impossible tensor size", withField("encoder.conv1.weight", 8, -5), true },
        // Sound, but of a type the engine cannot compute: the engine's error says so.
        { "unsupported tensor type", withField("encoder.positional_embedding", 12, 2), false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        install(small, c.bytes);
        EXPECT_FALSE(LocalTranscriptionService::isModelInstalled(small)) << "before anything loads it";
        EXPECT_EQ(LocalTranscriptionService::isModelDamaged(small), c.damaged);

        try {
            m_service.prepare(small);
            ADD_FAILURE() << "it loaded";
        } catch (const LocalTranscriptionError &error) {
            EXPECT_TRUE(c.damaged);
            EXPECT_EQ(error.kind(), LocalTranscriptionError::Kind::modelDamaged);
            EXPECT_EQ(error.description(),
                QStringLiteral(
                    "Die installierte Datei von Whisper Small ist beschädigt. Bitte neu installieren."));
        } catch (const speechengine::ModelError &error) {
            EXPECT_FALSE(c.damaged);
            EXPECT_EQ(error.kind(), speechengine::ModelError::Kind::unsupported);
        }
        // The user's file stays until an installation replaces it.
        EXPECT_EQ(
            QDir(folderOf(small)).entryList(QDir::Files), QStringList { QStringLiteral("ggml-model.bin") });
        EXPECT_EQ(readFile(folderOf(small) + QStringLiteral("/ggml-model.bin")), c.bytes);
        QDir(folderOf(small)).removeRecursively();
    }
}

TEST_F(ModelLoadingTest, reinstallingTheLoadedModelMakesTheNextLookupReadItAnew)
{
    HubServer hub(generatedModel());
    LocalModelCatalog::setHubOverride(hub.standIn());
    const auto restore = qScopeGuard([] { LocalModelCatalog::setHubOverride(std::nullopt); });
    m_service.setHttpTransport(std::make_shared<CurlHttpTransport>());
    const QString file = folderOf(small) + QStringLiteral("/ggml-model.bin");
    const auto damageInPlace = [&] {
        QFile model(file);
        ASSERT_TRUE(model.open(QIODevice::ReadWrite));
        model.resize(model.size() / 2);
    };

    install(small, generatedModel());
    m_service.prepare(small);
    // The loaded model follows its file: damaged, it is not used any more.
    damageInPlace();
    EXPECT_THROW(m_service.prepare(small), LocalTranscriptionError);

    // The damaged file does not keep the model from being installed again; the next lookup reads
    // the new file (and, damaged again, finds it so).
    m_service.downloadAndInstall(small, {});
    EXPECT_EQ(readFile(file), generatedModel());
    EXPECT_NO_THROW(m_service.prepare(small));
    damageInPlace();
    EXPECT_THROW(m_service.prepare(small), LocalTranscriptionError);
}
