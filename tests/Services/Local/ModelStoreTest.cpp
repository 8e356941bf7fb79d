/*
 * Checks how the local model store names, lists, judges and resolves models, through static calls
 * and without loading a model. The LocalModelNames cases work on strings alone, while the
 * ModelStoreTest cases write files below the fixture's temporary folder and then ask the service
 * about them. Because the queries are static, the tests share process-wide state: the data folder,
 * which the fixture sets and clears around each test, and the runner for background checks, which
 * one test replaces and must put back. Most fake files derive from one generated model that is
 * shortened or has a single field overwritten.
 */
#include "ModelStoreFixture.h"

#include <QScopeGuard>
#include <QSignalSpy>

#include <functional>
#include <thread>
#include <vector>

namespace {

// In this order the three names are also the order in which modelOptions() and installedModels()
// are expected to list the recommended models.
const QString small = LocalTranscriptionService::smallModelName();
const QString turbo = LocalTranscriptionService::largeTurboModelName();
const QString large = LocalTranscriptionService::largeModelName();

// Keeps the order of the list, so comparing the result checks both which models are there and how
// they are sorted; flags and addresses are not compared.
QStringList ids(const QList<LocalTranscriptionModel> &models)
{
    QStringList result;
    for (const auto &model : models)
        result.append(model.id);
    return result;
}

} // namespace

TEST(LocalModelNames, normalizedNameIsTrimmedAndBlankMeansTheSmallModel)
{
    // A null string and one made only of white space, the no-break space U+00A0 included, both
    // fall back to the small model. Other names lose just their outer white space and keep their
    // case.
    const std::pair<QString, QString> cases[] = {
        { QString(), small },
        { QStringLiteral(" \t\n\u00a0"), small },
        { QStringLiteral("  Custom-Model \n"), QStringLiteral("Custom-Model") },
        { QStringLiteral("OPENAI_whisper"), QStringLiteral("OPENAI_whisper") },
    };
    for (const auto &[name, expected] : cases)
        EXPECT_EQ(LocalTranscriptionService::normalizedModelName(name), expected) << name.toStdString();
}

TEST(LocalModelNames, displayNamesFollowTheFirstKeyContained)
{
    struct Case {
        QString name;
        QString full;
        QString shortName;
    };
    // When no key matches, the name itself is tidied up: "openai_whisper-medium_openai_1GB" loses
    // "openai_" in both places and its separators become spaces, which gives "whisper medium 1GB".
    // Such a name has no separate short form, so both columns are equal.
    const Case cases[] = {
        { small, QStringLiteral("Whisper Small"), QStringLiteral("Whisper Small") },
        { turbo, QStringLiteral("Whisper Large v3 Turbo"), QStringLiteral("Whisper Turbo") },
        { large, QStringLiteral("Whisper Large v3"), QStringLiteral("Whisper Large") },
        { QStringLiteral("openai_whisper-base.en"), QStringLiteral("Whisper Base"),
            QStringLiteral("Whisper Base") },
        { QStringLiteral("ggml-tiny"), QStringLiteral("Whisper Tiny"), QStringLiteral("Whisper Tiny") },
        // "small" is tested before "turbo"; the keys are case-sensitive.
        { QStringLiteral("small-turbo"), QStringLiteral("Whisper Small"), QStringLiteral("Whisper Small") },
        { QStringLiteral("Whisper-SMALL"), QStringLiteral("Whisper SMALL"), QStringLiteral("Whisper SMALL") },
        { QStringLiteral("openai_whisper-medium_openai_1GB"), QStringLiteral("whisper medium 1GB"),
            QStringLiteral("whisper medium 1GB") },
        // Keys are looked for in the name, not in the text shown.
        { QStringLiteral("Whisper_Large_v3_Turbo"), QStringLiteral("Whisper Large v3 Turbo"),
            QStringLiteral("Whisper Large v3 Turbo") },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(LocalTranscriptionModel::displayName(c.name), c.full) << c.name.toStdString();
        // The extra parentheses keep the preprocessor from splitting the braced initialiser at its
        // commas into further macro arguments.
        EXPECT_EQ((LocalTranscriptionModel { c.name, QUrl(), false }.shortDisplayName()), c.shortName)
            << c.name.toStdString();
    }
}

TEST(LocalModelNames, pageAddressesNameTheHubFile)
{
    const QString base = QStringLiteral("https://huggingface.co/ggerganov/whisper.cpp/blob/main/");
    EXPECT_EQ(LocalTranscriptionService::recommendedFastModelPageURL(), QUrl(base + "ggml-small-q5_1.bin"));
    EXPECT_EQ(LocalTranscriptionService::fastModelPageURL(), QUrl(base + "ggml-large-v3-turbo-q5_0.bin"));
    EXPECT_EQ(LocalTranscriptionService::largeModelPageURL(), QUrl(base + "ggml-large-v3-q5_0.bin"));
    // A blank name is normalised to the small model first, so it leads to that model's page.
    EXPECT_EQ(LocalTranscriptionService::modelPageURL(QStringLiteral("  ")),
        LocalTranscriptionService::recommendedFastModelPageURL());
    // The name is trimmed and then escaped as one path segment: the space becomes %20, the slash
    // %2F and the question mark %3F. Unescaped, the slash would start a new segment and the
    // question mark a query. FullyEncoded keeps the escapes visible in the compared text.
    EXPECT_EQ(LocalTranscriptionService::modelPageURL(QStringLiteral(" my model/x?y "))
                  .toString(QUrl::FullyEncoded),
        base + QStringLiteral("my%20model%2Fx%3Fy"));
}

TEST(LocalModelNames, errorTexts)
{
    EXPECT_EQ(LocalTranscriptionError::modelMissing(QStringLiteral("/d/models/ggml/x")).description(),
        QStringLiteral("Lokales Modell fehlt: /d/models/ggml/x"));
    EXPECT_EQ(LocalTranscriptionError::downloadedModelInvalid(QStringLiteral("x")).description(),
        QStringLiteral("Das geladene Modell ist unvollständig: x"));
    EXPECT_EQ(LocalTranscriptionError::noText().description(),
        QStringLiteral("Das lokale Modell hat keinen Text erkannt."));
    // Takes the model's name and shows its display name, unlike modelMissing above, whose text
    // carries the folder it was given.
    EXPECT_EQ(LocalTranscriptionError::modelDamaged(small).description(),
        QStringLiteral("Die installierte Datei von Whisper Small ist beschädigt. Bitte neu installieren."));
}

TEST_F(ModelStoreTest, emptyStoreOffersTheThreeRecommendedModels)
{
    EXPECT_TRUE(LocalTranscriptionService::installedModels().isEmpty());
    // With nothing installed there is no model to fall back on, so the trimmed name comes back as
    // it is and a blank one becomes the small model.
    EXPECT_EQ(
        LocalTranscriptionService::resolvedModelName(QStringLiteral(" other ")), QStringLiteral("other"));
    EXPECT_EQ(LocalTranscriptionService::resolvedModelName(QString()), small);

    // The address is that of the model's folder, not of the file in it. The damaged flag is left
    // at its default here, since a missing model is not a damaged one.
    const QList<LocalTranscriptionModel> expected {
        { small, QUrl::fromLocalFile(folderOf(small)), false },
        { turbo, QUrl::fromLocalFile(folderOf(turbo)), false },
        { large, QUrl::fromLocalFile(folderOf(large)), false },
    };
    EXPECT_EQ(LocalTranscriptionService::modelOptions(), expected);
}

TEST_F(ModelStoreTest, onlyModelFilesThatPassTheWholeCheckAreInstalled)
{
    using State = LocalModelStore::FileState;
    const QByteArray &model = generatedModel();
    // A usable file counts as installed, a damaged one as damaged, and an unusable one as neither,
    // which the loop further down checks for every row.
    const struct {
        const char *name;
        QByteArray bytes;
        State state;
    } files[] = {
        { "good", model, State::usable },
        // It starts like a model: only the tensors' extents show that it ends too soon.
        { "cut-short", model.first(model.size() - 100), State::damaged },
        { "head-only", model.first(model.indexOf("encoder.")), State::damaged },
        { "impossible-tensor-size", withField("encoder.conv1.weight", 8, -5), State::damaged },
        { "wrong-magic", QByteArray("GGUF-model"), State::damaged },
        { "too-short", QByteArray("lmg"), State::damaged },
        { "empty", QByteArray(), State::damaged },
        // Sound, but of a tensor type the engine cannot compute.
        { "unsupported-tensor-type", withField("encoder.positional_embedding", 12, 2), State::unusable },
    };
    for (const auto &file : files)
        install(QString::fromLatin1(file.name), file.bytes);
    // Holds a complete generated model, so nothing but the leading dot of its name can keep it out
    // of the list.
    install(QStringLiteral(".hidden"));
    // Something called ggml-model.bin exists here, but it is a folder, so looking for the name
    // alone would not be enough.
    ASSERT_TRUE(
        QDir().mkpath(folderOf(QStringLiteral("file-is-a-folder")) + QStringLiteral("/ggml-model.bin")));
    ASSERT_TRUE(QDir().mkpath(folderOf(QStringLiteral("no-file"))));
    // Sound model bytes lying directly in the store without a folder of their own. The store
    // folder already exists through the installs above, which this open relies on.
    QFile plain(folderOf(QStringLiteral("plain-file")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write(model);
    plain.close();

    // Comparing the whole list also proves that each of the other entries is left out.
    EXPECT_EQ(ids(LocalTranscriptionService::installedModels()), QStringList { QStringLiteral("good") });
    EXPECT_TRUE(LocalTranscriptionService::isModelInstalled(QStringLiteral(" good\n")));
    for (const auto &file : files) {
        const QString name = QString::fromLatin1(file.name);
        EXPECT_EQ(LocalModelStore::modelState(name), file.state) << file.name;
        EXPECT_EQ(LocalTranscriptionService::isModelInstalled(name), file.state == State::usable)
            << file.name;
        EXPECT_EQ(LocalTranscriptionService::isModelDamaged(name), file.state == State::damaged) << file.name;
    }
    for (const char *name : { "file-is-a-folder", "no-file", "plain-file" })
        EXPECT_EQ(LocalModelStore::modelState(QString::fromLatin1(name)), State::missing) << name;
}

TEST_F(ModelStoreTest, aFileIsJudgedAgainOnceItChanges)
{
    const QString file = folderOf(small) + QStringLiteral("/ggml-model.bin");
    install(small);
    // The first verdict has to be reached before the file changes; without it no remembered
    // verdict could go stale and the test would prove nothing.
    ASSERT_TRUE(LocalTranscriptionService::isModelInstalled(small));

    // Cut short in place, it keeps its inode and name.
    QFile model(file);
    ASSERT_TRUE(model.open(QIODevice::ReadWrite));
    // One missing byte is enough to make the last tensor end too soon. ReadWrite leaves the
    // content in place, whereas WriteOnly would empty the file on opening.
    ASSERT_TRUE(model.resize(model.size() - 1));
    model.close();
    EXPECT_TRUE(LocalTranscriptionService::isModelDamaged(small));
    EXPECT_TRUE(LocalTranscriptionService::installedModels().isEmpty());

    // Written whole again.
    install(small);
    EXPECT_TRUE(LocalTranscriptionService::isModelInstalled(small));
    EXPECT_EQ(ids(LocalTranscriptionService::installedModels()), QStringList { small });
}

TEST_F(ModelStoreTest, theMainThreadLeavesTheCheckToTheBackground)
{
    std::vector<std::function<void()>> queued;
    // Work is only collected, so the test itself decides when a check runs and can look at the
    // state before it.
    LocalModelStore::setBackgroundChecks(
        [&](std::function<void()> work) { queued.push_back(std::move(work)); });
    // Declared after the queue, so it is destroyed first and the runner never refers to a vector
    // that is gone. The other tests expect a full verdict from their first call, so this runner
    // must not outlive the test.
    const auto restore = qScopeGuard([] { LocalModelStore::setBackgroundChecks({}); });
    install(small, generatedModel().first(generatedModel().size() / 2));
    install(turbo, QByteArray("GGUF-model"));
    install(large, generatedModel().first(generatedModel().size() / 2));

    // A file not judged yet counts by its first bytes while one check of it waits for a worker.
    EXPECT_TRUE(LocalTranscriptionService::isModelInstalled(small));
    // Asking again while the check is still waiting must not queue a second one, hence the single
    // entry expected below.
    EXPECT_TRUE(LocalTranscriptionService::isModelInstalled(small));
    EXPECT_TRUE(LocalTranscriptionService::isModelDamaged(turbo)) << "no magic needs no check";
    EXPECT_EQ(queued.size(), 1u);

    // Another thread checks on the spot.
    std::thread([] { EXPECT_TRUE(LocalTranscriptionService::isModelDamaged(large)); }).join();
    // Still one entry: the check of the large model ran on the asking thread and never reached the
    // runner.
    EXPECT_EQ(queued.size(), 1u);

    // The spy has to be connected before the check runs, or it could miss the signal.
    QSignalSpy announced(&LocalModelStore::changes(), &LocalModelStoreChanges::modelsChanged);
    // The queue is emptied before the work runs, so whatever is queued from here on shows up in
    // the last line of the test. The temporary vector keeps the function alive until the call
    // returns.
    std::exchange(queued, {}).front()();
    // wait() counts only signals that arrive while it runs the event loop, so the announcement
    // must come through that loop and not directly from the call above.
    EXPECT_TRUE(announced.wait());
    EXPECT_TRUE(LocalTranscriptionService::isModelDamaged(small));
    EXPECT_FALSE(LocalTranscriptionService::isModelInstalled(small));
    EXPECT_TRUE(queued.empty());
}

TEST_F(ModelStoreTest, installedModelsAreRecommendedFirstThenByDisplayNameIgnoringCase)
{
    for (const QString &name : { QStringLiteral("zeta-custom"), QStringLiteral("Alpha-custom"), large,
             QStringLiteral("beta"), small, turbo, QStringLiteral("Gamma") })
        install(name);

    // The recommended three keep their fixed order whatever order they were installed in. The rest
    // shows why case is ignored: a case-sensitive sort would put "Gamma" before "beta".
    const QStringList expected { small, turbo, large, QStringLiteral("Alpha-custom"), QStringLiteral("beta"),
        QStringLiteral("Gamma"), QStringLiteral("zeta-custom") };
    EXPECT_EQ(ids(LocalTranscriptionService::installedModels()), expected);
    for (const auto &model : LocalTranscriptionService::installedModels()) {
        EXPECT_TRUE(model.isInstalled);
        EXPECT_EQ(model.url, QUrl::fromLocalFile(folderOf(model.id)));
    }
}

TEST_F(ModelStoreTest, optionsAndResolvingWithTurboAndAnotherModelInstalledAndTheSmallOneDamaged)
{
    install(turbo);
    install(QStringLiteral("custom"));
    install(small, generatedModel().first(generatedModel().size() / 2));

    // Recommended models are listed whether installed or not, and other installed ones follow. The
    // last two values are the installed and the damaged flag; the small model has a file but
    // counts only as damaged.
    const QList<LocalTranscriptionModel> expected {
        { small, QUrl::fromLocalFile(folderOf(small)), false, true },
        { turbo, QUrl::fromLocalFile(folderOf(turbo)), true, false },
        { large, QUrl::fromLocalFile(folderOf(large)), false, false },
        { QStringLiteral("custom"), QUrl::fromLocalFile(folderOf(QStringLiteral("custom"))), true, false },
    };
    EXPECT_EQ(LocalTranscriptionService::modelOptions(), expected);

    // A damaged model is passed over like a missing one, and the first installed model in list
    // order takes its place: turbo, ahead of custom.
    EXPECT_EQ(LocalTranscriptionService::resolvedModelName(small), turbo);
    EXPECT_EQ(
        LocalTranscriptionService::resolvedModelName(QStringLiteral(" custom ")), QStringLiteral("custom"));
    EXPECT_EQ(LocalTranscriptionService::resolvedModelName(QStringLiteral("gone")), turbo);
}

TEST_F(ModelStoreTest, namesThatLeaveTheStoreCountAsMissing)
{
    // A usable model right beside the store and one far outside: names from a tampered settings
    // file must reach neither.
    writeModel(m_data.path() + QStringLiteral("/models/outside"));
    writeModel(m_data.path() + QStringLiteral("/elsewhere"));
    const QString absolute = m_data.path() + QStringLiteral("/elsewhere");
    // The list mixes parent steps with either kind of slash, a detour through a folder that does
    // not exist, an absolute path, a hidden name and the control characters U+0001 and U+007F.
    const QString names[] = {
        QStringLiteral("../outside"),
        QStringLiteral("..\\outside"),
        QStringLiteral("x/../../outside"),
        QStringLiteral("../../elsewhere"),
        absolute,
        QStringLiteral(".."),
        QStringLiteral(".hidden"),
        QStringLiteral("a\u0001b"),
        QStringLiteral("a\u007fb"),
    };
    install(QStringLiteral(".hidden"));
    for (const QString &name : names) {
        EXPECT_FALSE(LocalTranscriptionService::isModelInstalled(name)) << name.toStdString();
        // No model in the store counts as installed yet, so the name comes back unchanged; that is
        // no sign that it was accepted.
        EXPECT_EQ(LocalTranscriptionService::resolvedModelName(name), name) << name.toStdString();
    }

    install(QStringLiteral("custom"));
    // With one model installed, the name that points outside is replaced by it, although a usable
    // model lies at that place.
    EXPECT_EQ(
        LocalTranscriptionService::resolvedModelName(QStringLiteral("../outside")), QStringLiteral("custom"));

    // A folder whose name holds a control character is not listed, since it could never load.
    install(QStringLiteral("bad\u0007name"));
    EXPECT_EQ(ids(LocalTranscriptionService::installedModels()), QStringList { QStringLiteral("custom") });
}
