/*
 * Puts model downloads through the real installer against a HubServer inside the test, which the
 * catalog is told to use in place of the hub. A test picks through `m_hub.answer` how the body is
 * served, then runs `downloadAndInstall` on the shared service, or builds a LocalModelInstaller of
 * its own when it needs failing file operations or other limits. What counts afterwards is which
 * paths the hub was asked for, what lies in the model's folder, and whether a work folder was left
 * behind. The last test swaps the curl transport for one that never touches the network.
 */
#include "Fakes/GeneratedModel.h"
#include "HubServer.h"
#include "ModelStoreFixture.h"

#include "Fakes/FailingFileOperations.h"
#include "Fakes/OtherUsersFolder.h"
#include "Platform/Curl/CurlHttpTransport.h"
#include "Services/LaunchCleanup.h"

#include <QCryptographicHash>
#include <QFileInfo>

#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString small = LocalTranscriptionService::smallModelName();
const QString large = LocalTranscriptionService::largeModelName();

/// Collects the fractions a download reports, from whichever thread reports them.
struct ProgressLog {
    // Guards `fractions`: the handler may append on the download's thread while a test reads.
    std::mutex mutex;
    std::vector<double> fractions;

    // The returned function keeps a pointer to this log, so the log must outlive the download it
    // is handed to.
    LocalTranscriptionService::ProgressHandler handler()
    {
        return [this](double fraction) {
            std::lock_guard lock(mutex);
            fractions.push_back(fraction);
        };
    }
    // Hands out a copy made under the lock, so the caller can walk through it without holding the
    // mutex.
    std::vector<double> values()
    {
        std::lock_guard lock(mutex);
        return fractions;
    }
};

} // namespace

// Points the catalog at its own hub for the length of one test and gives the service a real HTTP
// transport. The hub is declared before the service and therefore destroyed after it.
class ModelDownloadTest : public ModelStoreTest {
protected:
    ModelDownloadTest()
    {
        LocalModelCatalog::setHubOverride(m_hub.standIn());
        m_service.setHttpTransport(std::make_shared<CurlHttpTransport>());
    }
    // Taken back while `m_hub` still exists; otherwise the next user of the catalog would be sent
    // to a server that is gone.
    ~ModelDownloadTest() override { LocalModelCatalog::setHubOverride(std::nullopt); }

    HubServer m_hub { generatedModel() };
    LocalTranscriptionService m_service;
};

TEST_F(ModelDownloadTest, downloadFollowsTheRedirectAndInstallsTheModel)
{
    ProgressLog progress;
    // The blanks around the name are deliberate: the folder expected below is that of the bare
    // name, so the service has to trim it.
    const QUrl folder = m_service.downloadAndInstall(QStringLiteral(" %1 ").arg(small), progress.handler());

    EXPECT_EQ(folder, QUrl::fromLocalFile(folderOf(small)));
    // Two requests for one model: the catalog's path first, then the place the hub redirects to.
    // Comparing the whole list also rules out a repeated or additional request.
    EXPECT_EQ(m_hub.requestedPaths(),
        (std::vector<std::string> {
            "/ggerganov/whisper.cpp/resolve/main/ggml-small-q5_1.bin", "/storage/ggml-small-q5_1.bin" }));
    // Whatever the hub calls the file, it is stored as `ggml-model.bin`.
    EXPECT_EQ(readFile(folderOf(small) + QStringLiteral("/ggml-model.bin")), generatedModel());
    EXPECT_TRUE(LocalTranscriptionService::isModelInstalled(small));
    EXPECT_TRUE(leftoverDownloads().isEmpty());

    const std::vector<double> fractions = progress.values();
    // Stops the test here when nothing was reported, since `front()` and `back()` of an empty
    // vector are undefined.
    ASSERT_FALSE(fractions.empty());
    EXPECT_EQ(fractions.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_GE(fractions.front(), 0.0);

    // The engine takes the installed file.
    EXPECT_NO_THROW(m_service.prepare(small));
}

TEST_F(ModelDownloadTest, usableModelIsNotDownloadedAgain)
{
    install(small, generatedModel());
    ProgressLog progress;
    EXPECT_EQ(m_service.downloadAndInstall(small, progress.handler()), QUrl::fromLocalFile(folderOf(small)));
    // A handler still hears of the end when there is nothing to load: exactly one report, 1.0.
    EXPECT_EQ(progress.values(), std::vector<double> { 1.0 });
    EXPECT_TRUE(m_hub.requestedPaths().empty());
}

TEST_F(ModelDownloadTest, unusableFolderIsReplacedWhole)
{
    // Another format, and a model cut short that still starts like one.
    for (const QByteArray &old :
        { QByteArray("GGUF-old"), generatedModel().first(generatedModel().size() / 2) }) {
        install(large, old);
        // A file that no download brings. It shows whether the old folder was replaced or only the
        // model file inside it overwritten.
        QFile stale(folderOf(large) + QStringLiteral("/stale.txt"));
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
        stale.close();

        m_service.downloadAndInstall(large, {});
        EXPECT_EQ(
            QDir(folderOf(large)).entryList(QDir::Files), QStringList { QStringLiteral("ggml-model.bin") });
        EXPECT_EQ(readFile(folderOf(large) + QStringLiteral("/ggml-model.bin")), generatedModel());
        EXPECT_EQ(m_hub.requestedPaths().back(), "/storage/ggml-large-v3-q5_0.bin");
    }
}

TEST_F(ModelDownloadTest, aModelThatCannotTakeItsPlaceLeavesTheInstalledOneUsable)
{
    // The error that stands for a file system unable to swap two folders. The cases show the
    // difference: after `invalid_argument` the installer goes on with plain renames and can still
    // succeed, while `io_error` ends the installation even though no rename would fail.
    const std::error_code noSwap = std::make_error_code(std::errc::invalid_argument);
    struct Case {
        const char *name;
        bool hadModel;
        std::error_code exchangeError;
        // Which rename calls fail, counted from 1. Without a swap and with an old model, 1 moves
        // the old one aside, 2 moves the new one into place and 3 puts the old one back. In a
        // first installation nothing has to go aside, so 1 is already the new model's move.
        std::vector<int> failingRenames;
        bool installs;
    };
    const Case cases[] = {
        { "the swap fails", true, std::make_error_code(std::errc::io_error), {}, false },
        { "no swap: the old one cannot go aside", true, noSwap, { 1 }, false },
        { "no swap: the new one cannot take its place", true, noSwap, { 2 }, false },
        { "no swap: moved aside, then replaced", true, noSwap, {}, true },
        { "swapped", true, {}, {}, true },
        { "a first installation fails", false, {}, { 1 }, false },
    };
    // The old model is told from the new one by a file of its own.
    const QString marker = folderOf(small) + QStringLiteral("/old.txt");
    // Returns whether the marker could be created, so that a caller can assert on it; the marker
    // stays empty, as only its presence counts.
    const auto installOld = [&] {
        install(small);
        QFile old(marker);
        return old.open(QIODevice::WriteOnly);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty store; a model installed by the case before would
        // otherwise pass for the old one.
        QDir(storePath()).removeRecursively();
        if (c.hadModel) {
            ASSERT_TRUE(installOld());
        }
        FailingFileOperations files;
        files.exchangeError = c.exchangeError;
        files.failingRenames = c.failingRenames;
        LocalModelInstaller installer(files);
        installer.setHttpTransport(std::make_shared<CurlHttpTransport>());

        if (c.installs) {
            EXPECT_EQ(installer.install(small, {}), QUrl::fromLocalFile(folderOf(small)));
        } else {
            EXPECT_THROW(installer.install(small, {}), std::filesystem::filesystem_error);
        }
        EXPECT_TRUE(leftoverDownloads().isEmpty()) << "the old model went with the work folder";
        // The marker survives exactly when there was an old model and the new one did not replace
        // it. For "swapped" that is true && !true, so it must be gone; for "the swap fails" it is
        // true && !false, so it must still be there.
        EXPECT_EQ(QFile::exists(marker), c.hadModel && !c.installs);
        // Only the failed first installation ends without a model; in the other cases either the
        // old or the new one is usable.
        const bool installed = c.hadModel || c.installs;
        EXPECT_EQ(LocalTranscriptionService::isModelInstalled(small), installed);
        if (installed) {
            EXPECT_NO_THROW(LocalTranscriptionService().prepare(small));
        }
    }

    // Neither the new model nor the old one can be moved into the place: the old one waits in the
    // work folder, counted as no model, and the next launch puts it back.
    QDir(storePath()).removeRecursively();
    ASSERT_TRUE(installOld());
    FailingFileOperations files;
    files.exchangeError = noSwap;
    // Rename 1 succeeds and moves the old model aside, 2 fails for the new one, and 3, the way
    // back, fails too.
    files.failingRenames = { 2, 3 };
    LocalModelInstaller installer(files);
    installer.setHttpTransport(std::make_shared<CurlHttpTransport>());
    EXPECT_THROW(installer.install(small, {}), std::filesystem::filesystem_error);
    EXPECT_TRUE(LocalTranscriptionService::installedModels().isEmpty());
    // The one work folder left is the only place that still holds the old model, so here it must
    // not be cleared away.
    EXPECT_EQ(leftoverDownloads().size(), 1);
    // The checks after this belong together: the work folder is gone, and the marker is back in
    // the model's folder, so the old model was moved home and not deleted with the leftovers.
    LaunchCleanup::tidyDataFolder(m_data.path());
    EXPECT_TRUE(leftoverDownloads().isEmpty());
    EXPECT_TRUE(QFile::exists(marker));
    EXPECT_NO_THROW(LocalTranscriptionService().prepare(small));
}

TEST_F(ModelDownloadTest, failedDownloadsLeaveNothingBehind)
{
    struct Case {
        HubServer::Answer answer;
        std::function<bool(const std::exception &)> isExpected;
    };
    // Returns the pointer itself; as a `std::function` returning bool it turns into true when the
    // cast succeeded.
    const auto isHttpError
        = [](const std::exception &error) { return dynamic_cast<const HttpError *>(&error); };
    // Builds a check for one kind. The pointer is tested first, because an exception of another
    // type makes the cast yield null.
    const auto isLocalError = [](LocalTranscriptionError::Kind kind) {
        return [kind](const std::exception &error) {
            const auto *local = dynamic_cast<const LocalTranscriptionError *>(&error);
            return local && local->kind() == kind;
        };
    };
    const Case cases[] = {
        { HubServer::Answer::truncated, isHttpError },
        { HubServer::Answer::wrongMagic,
            isLocalError(LocalTranscriptionError::Kind::downloadedModelUnexpected) },
        { HubServer::Answer::damaged,
            isLocalError(LocalTranscriptionError::Kind::downloadedModelUnexpected) },
        { HubServer::Answer::notFound, isLocalError(LocalTranscriptionError::Kind::downloadFailed) },
    };

    // A second model that no download here concerns; it must outlast each failure.
    install(QStringLiteral("custom"));
    install(small, QByteArray("broken")); // an unusable earlier attempt stays as it was
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.answer));
        m_hub.answer = c.answer;
        try {
            m_service.downloadAndInstall(small, {});
            ADD_FAILURE() << "the download succeeded";
        } catch (const std::exception &error) {
            EXPECT_TRUE(c.isExpected(error)) << error.what();
        }
        EXPECT_TRUE(leftoverDownloads().isEmpty());
        EXPECT_EQ(readFile(folderOf(small) + QStringLiteral("/ggml-model.bin")), QByteArray("broken"));
        // The one model is "custom": the broken folder of `small` exists but does not count as
        // installed.
        EXPECT_EQ(LocalTranscriptionService::installedModels().size(), 1);
    }
    EXPECT_EQ(LocalTranscriptionError::downloadFailed(404).description(),
        QStringLiteral("Der Download des Modells ist fehlgeschlagen (HTTP-Status 404)."));
}

TEST_F(ModelDownloadTest, onlyTheHubsFileItselfIsInstalled)
{
    using Figures = LocalModelCatalog::HubFileFigures;
    const QByteArray &model = generatedModel();
    const QByteArray digest = QCryptographicHash::hash(model, QCryptographicHash::Sha1);
    // A well-formed SHA-1 digest, of the same length as the right one, that simply belongs to
    // other bytes.
    const QByteArray otherDigest
        = QCryptographicHash::hash(QByteArray("another model"), QCryptographicHash::Sha1);
    const char *const cutShort = "Das geladene Modell ist unvollständig: openai_whisper-small_216MB";
    const char *const anotherFile
        = "Das geladene Modell ist nicht die erwartete Modelldatei: openai_whisper-small_216MB";
    struct Case {
        const char *name;
        std::optional<Figures> published; ///< none: the real hub's figures of the file
        HubServer::Answer answer;
        const char *refusal; ///< none: installed
    };
    // An announced length that differs from the published size already marks the file as another
    // one. Without an announcement the shortage shows only when the body ends, and the message is
    // "unvollständig" instead. Were the model 1000 bytes long, the published size would be 1001 in
    // both cases. An empty digest means that the size alone decides.
    const Case cases[] = {
        // A complete model that loads, served in place of the hub's file of hundreds of megabytes.
        { "a whole small model in place of the hub's", std::nullopt, HubServer::Answer::model, anotherFile },
        { "a byte shorter than published, that length announced", Figures { model.size() + 1, digest },
            HubServer::Answer::model, anotherFile },
        { "its length not announced, a byte shorter than published", Figures { model.size() + 1, {} },
            HubServer::Answer::unannounced, cutShort },
        { "the published size, other bytes", Figures { model.size(), otherDigest }, HubServer::Answer::model,
            anotherFile },
        { "the published size, other bytes, its length not announced", Figures { model.size(), otherDigest },
            HubServer::Answer::unannounced, anotherFile },
        { "the published size and digest", Figures { model.size(), digest }, HubServer::Answer::unannounced,
            nullptr },
        { "the published size where no digest is published", Figures { model.size(), {} },
            HubServer::Answer::model, nullptr },
    };
    install(QStringLiteral("custom"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A model installed by the case before would be found usable and returned without a
        // download, so the case would test nothing.
        QDir(folderOf(small)).removeRecursively();
        LocalModelCatalog::setHubOverride(LocalModelCatalog::HubStandIn { m_hub.baseURL(), c.published });
        m_hub.answer = c.answer;
        const bool installs = c.refusal == nullptr;
        if (installs) {
            EXPECT_EQ(m_service.downloadAndInstall(small, {}), QUrl::fromLocalFile(folderOf(small)));
        } else {
            try {
                m_service.downloadAndInstall(small, {});
                ADD_FAILURE() << "installed";
            } catch (const LocalTranscriptionError &error) {
                EXPECT_EQ(error.description(), QString::fromUtf8(c.refusal));
            }
        }
        EXPECT_EQ(LocalTranscriptionService::isModelInstalled(small), installs);
        // Stricter than the line above: after a refusal not even an unusable folder may be there.
        EXPECT_EQ(QFileInfo::exists(folderOf(small)), installs);
        EXPECT_TRUE(leftoverDownloads().isEmpty());
        EXPECT_TRUE(LocalTranscriptionService::isModelInstalled(QStringLiteral("custom")));
    }
}

TEST_F(ModelDownloadTest, aDownloadOverItsLimitsEndsSoonWithAMessageAndLeavesNothing)
{
    using namespace std::chrono_literals;
    using Kind = LocalTranscriptionError::Kind;
    // Room for the generated model and not a byte more; a short window for a pace that no
    // loopback transfer falls under but the trickle.
    const std::int64_t model = generatedModel().size();
    // No transfer can fall below a pace of zero, so only the size can end this download.
    const LocalModelInstaller::Limits noMore { .largestFile = model, .slowestPace = 0 };
    // A byte every 20 ms brings about 15 bytes in a window of 300 ms, far under this pace, so the
    // first full window is enough to tell.
    const LocalModelInstaller::Limits paced {
        .largestFile = model, .slowestPace = 64 * 1024, .slowPaceWindow = 300ms
    };
    struct Case {
        const char *name;
        HubServer::Answer answer;
        LocalModelInstaller::Limits limits;
        Kind kind;
        /// What the hub may hand over before the download ends: the limit, what curl reads
        /// between two looks, and the sockets' buffers.
        std::int64_t mostSent;
    };
    // The bounds are far below what the hub would send if nobody stopped it. For the trickle, 64
    // KiB at 20 ms a byte would take some 22 minutes, so staying under it means that the pace
    // ended the download and not the body.
    const Case cases[] = {
        { "an endless body", HubServer::Answer::endless, noMore, Kind::downloadTooLarge,
            model + 8 * 1024 * 1024 },
        // Refused at its first bytes: far more announced than the catalog's size of the model.
        { "a gigabyte announced", HubServer::Answer::hugeAnnounced, {}, Kind::downloadTooLarge,
            8 * 1024 * 1024 },
        { "a byte every 20 ms", HubServer::Answer::trickle, paced, Kind::downloadTooSlow, 64 * 1024 },
    };
    install(QStringLiteral("custom"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_hub.answer = c.answer;
        // Set back so that the bound is measured against this case's bytes alone.
        m_hub.sent = 0;
        // The limits are given at construction, hence an installer for each case in place of
        // `m_service`.
        LocalModelInstaller installer(FileOperations::system(), c.limits);
        installer.setHttpTransport(std::make_shared<CurlHttpTransport>());
        try {
            installer.install(small, {});
            ADD_FAILURE() << "the download succeeded";
        } catch (const LocalTranscriptionError &error) {
            EXPECT_EQ(error.kind(), c.kind) << error.what();
        }
        EXPECT_LT(m_hub.sent, c.mostSent);
        EXPECT_TRUE(leftoverDownloads().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(folderOf(small)));
        EXPECT_EQ(LocalTranscriptionService::installedModels().size(), 1);
    }

    // The model itself fits, at the default pace.
    m_hub.answer = HubServer::Answer::model;
    // The limit equals the model's size, which must pass: only a byte beyond it is too much.
    LocalModelInstaller installer(FileOperations::system(), { .largestFile = model });
    installer.setHttpTransport(std::make_shared<CurlHttpTransport>());
    EXPECT_EQ(installer.install(small, {}), QUrl::fromLocalFile(folderOf(small)));

    EXPECT_EQ(LocalTranscriptionError::downloadTooLarge(small).description(),
        QStringLiteral("Der Download des Modells wurde abgebrochen: Der Server sendet mehr Daten, als das "
                       "Modell groß ist."));
    EXPECT_EQ(LocalTranscriptionError::downloadTooSlow(small).description(),
        QStringLiteral("Der Download des Modells wurde abgebrochen, weil die Verbindung zu langsam war. "
                       "Bitte später erneut versuchen."));
}

TEST_F(ModelDownloadTest, slowDownloadStopsWhenCancelled)
{
    m_hub.answer = HubServer::Answer::slow;
    std::stop_source stop;
    std::exception_ptr failure;
    // An exception that left the thread's function would end the whole program, so it is caught
    // and carried out in `failure`. The `join` comes before the first read, which is why no lock
    // is needed.
    std::thread worker([&] {
        try {
            m_service.downloadAndInstall(
                small,
                [&](double fraction) {
                    // Waits for a fraction above zero, so that the stop falls into a running
                    // transfer and not before its first bytes. It is requested from within the
                    // progress handler itself.
                    if (fraction > 0.0)
                        stop.request_stop();
                },
                stop.get_token());
        } catch (...) {
            failure = std::current_exception();
        }
    });
    worker.join();

    // Null here would mean that the download ran to its end in spite of the stop.
    ASSERT_TRUE(failure);
    EXPECT_TRUE(isCancellation(failure));
    EXPECT_TRUE(leftoverDownloads().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folderOf(small)));
}

TEST_F(ModelDownloadTest, onlyTheHubsModelsCanBeDownloaded)
{
    // A name the catalog doesn't know, one that climbs out of the store, and one with a folder in
    // it: all are refused with the same kind and message.
    for (const QString &name :
        { QStringLiteral("custom-model"), QStringLiteral("../ggml-small-q5_1.bin"), QStringLiteral("a/b") }) {
        try {
            m_service.downloadAndInstall(name, {});
            ADD_FAILURE() << name.toStdString();
        } catch (const LocalTranscriptionError &error) {
            EXPECT_EQ(error.kind(), LocalTranscriptionError::Kind::modelNotDownloadable);
            EXPECT_EQ(error.description(),
                QStringLiteral("Dieses Modell kann nicht heruntergeladen werden: ") + name);
        }
    }
    EXPECT_TRUE(m_hub.requestedPaths().empty());
    // The refusal comes before the work folder is made, not only before the request.
    EXPECT_FALSE(QFileInfo::exists(downloadsPath()));

    // An installed folder of another name needs no download.
    install(QStringLiteral("custom-model"), generatedModel());
    EXPECT_EQ(m_service.downloadAndInstall(QStringLiteral("custom-model"), {}),
        QUrl::fromLocalFile(folderOf(QStringLiteral("custom-model"))));
    EXPECT_TRUE(m_hub.requestedPaths().empty());
}

TEST_F(ModelDownloadTest, storeThatCannotBeMadeFailsBeforeAnyRequest)
{
    QFile blocker(m_data.path() + QStringLiteral("/models"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the store's folder belongs
    blocker.close();
    // The folder cannot be created where a file of that name lies. The check after this makes sure
    // it is noticed before anything is fetched.
    EXPECT_THROW(m_service.downloadAndInstall(small, {}), UserFacingError);
    EXPECT_TRUE(m_hub.requestedPaths().empty());
}

TEST_F(ModelDownloadTest, theStoresFoldersAreMadeAgainPrivateAndOnlyTheUsersOwnAreWrittenInto)
{
    // Gives the permission bits alone, without the file type. `lstat` looks at a link itself and
    // not at its target, and a missing path gives 0, which never equals the 0700 expected below.
    const auto modeOf = [](const QString &path) {
        struct stat info { };
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 0777 : 0u;
    };
    // The data folder went while the program ran.
    ASSERT_TRUE(QDir(m_data.path()).removeRecursively());
    m_service.downloadAndInstall(small, {});
    EXPECT_TRUE(LocalTranscriptionService::isModelInstalled(small));
    for (const QString &folder :
        { m_data.path(), m_data.path() + QStringLiteral("/models"), storePath(), downloadsPath() })
        EXPECT_EQ(modeOf(folder), 0700u) << folder.toStdString();

    // A models folder that leads elsewhere, or a data folder given to another user meanwhile, is
    // not written into.
    QTemporaryDir elsewhere;
    const QString models = m_data.path() + QStringLiteral("/models");
    QTemporaryDir others;
    OtherUsersFolder theirs(others.path());
    const struct {
        const char *name;
        QString folder;
        // Lays out the folder and returns whether that worked. The order of the cases matters: the
        // second one moves the data directory to `theirs`, and it stays there for the checks after
        // the loop.
        std::function<bool()> layOut;
        QString reason;
    } cases[] = {
        { "a link", models,
            [&] { return QDir(models).removeRecursively() && QFile::link(elsewhere.path(), models); },
            QStringLiteral("„%1“ ist ein symbolischer Link, kein eigener Ordner.") },
        { "another user's data folder", theirs.path(),
            [&] {
                // The user's own first, with a model installed.
                LocalModelStore::setDataDirectoryOverride(theirs.path());
                // Done before the folder is given away, as afterwards the store refuses to write
                // there.
                m_service.downloadAndInstall(small, {});
                return theirs.giveAway();
            },
            QStringLiteral("Der Ordner „%1“ gehört einem anderen Benutzer.") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.layOut()) << theirs.why().toStdString();
        // Counted after `layOut`, because the second case downloads a model of its own while
        // laying out.
        const std::size_t requests = m_hub.requestedPaths().size();
        try {
            // Asks for `large`, since `small` is already installed in the second case and might be
            // returned without any attempt to write.
            m_service.downloadAndInstall(large, {});
            ADD_FAILURE() << "installed";
        } catch (const UserFacingError &error) {
            EXPECT_EQ(error.description(), c.reason.arg(c.folder));
        }
        EXPECT_EQ(m_hub.requestedPaths().size(), requests);
        // Nothing may have been written through the link into the folder it leads to.
        EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
    }
    // The folder is taken back first, then its store is looked at: the model installed before the
    // change of owner is still whole, and the refused one left nothing that counts.
    ASSERT_TRUE(theirs.takeBack()) << theirs.why().toStdString();
    EXPECT_TRUE(LocalTranscriptionService::isModelInstalled(small));
    EXPECT_FALSE(LocalTranscriptionService::isModelInstalled(large));
}

namespace {

/// Delivers the model at once, reporting progress every 64 bytes.
class BytewiseTransport final : public HttpTransport {
public:
    HttpResponse send(const HttpRequest &, const HttpClientOptions &, std::stop_token) override { return {}; }
    HttpDownloadResult download(const HttpRequest &, const HttpClientOptions &, const QString &destination,
        const HttpProgress &progress, const HttpBodyObserver &observe, std::stop_token) override
    {
        const QByteArray &model = generatedModel();
        QFile file(destination);
        // A short write counts as a failure, just like a file that cannot be opened.
        if (!file.open(QIODevice::WriteOnly) || file.write(model) != model.size())
            throw HttpError(HttpErrorKind::cannotWriteToFile);
        // The observer gets the whole body in one piece, before any progress is reported.
        observe(model.constData(), size_t(model.size()));
        // The loop stops short of the full size, so the end is reported separately after it. A
        // body of 200 bytes would give 0, 64, 128 and 192 here, then 200.
        for (qint64 received = 0; received < model.size(); received += 64)
            progress(received, model.size());
        progress(model.size(), model.size());
        return { 200, model.size(), model.size() };
    }
};

} // namespace

TEST_F(ModelDownloadTest, progressIsThrottledForTheMainThread)
{
    // Takes the place of the fixture's curl transport, so the speed of the reports doesn't depend
    // on a connection.
    m_service.setHttpTransport(std::make_shared<BytewiseTransport>());
    ProgressLog progress;
    m_service.downloadAndInstall(small, progress.handler());

    // A hundred thousand reports within a fraction of a second reach the handler as a first value and the
    // end.
    const std::vector<double> fractions = progress.values();
    EXPECT_LE(fractions.size(), 4u);
    // The final value must get through however soon it follows the one before, or a progress
    // display would stop short of the end.
    EXPECT_EQ(fractions.back(), 1.0);
    EXPECT_TRUE(LocalTranscriptionService::isModelInstalled(small));
}
