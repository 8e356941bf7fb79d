/*
 * Takes dropped files all the way through import: from the chooser to the controller, over the
 * real HTTP client to a loopback server, and back into history and clipboard. The audio is made
 * once per suite by espeak-ng and ffmpeg, while each test gets its own server, application state
 * and chooser. The server records every upload, so a test can prove both what was sent and that
 * nothing was sent. Two tests at the end need none of this and check static rules of the chooser.
 */
#include "App/AppState/AppStateFixture.h"

#include "Fakes/LoopbackServer.h"
#include "Fakes/RecordedRequests.h"
#include "Features/Import/AudioFileChooser.h"
#include "Platform/Curl/CurlHttpTransport.h"
#include "Services/LiveServiceCalls.h"

#include <QProcess>

namespace {

// True only for a normal exit with code 0. A program that is not installed, crashes or runs longer
// than a minute gives false, and the caller's assertion then stops the suite's setup.
bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(60'000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QString transcript = QStringLiteral("Guten Morgen, das ist ein kurzer Test.");

} // namespace

/// The application state with the real OpenAI clients against a loopback server that answers
/// every transcription with the same text, and a file chooser on it.
class AudioFileChooserTest : public AppStateTest {
protected:
    /// Spoken German as WAV, and the same as AAC in an M4A container and as raw AAC; a text
    /// file; a sparse file just over the upload limit.
    static void SetUpTestSuite()
    {
        // Has to come first, since file() builds its paths from this folder.
        s_files = new QTemporaryDir;
        ASSERT_TRUE(run(QStringLiteral("espeak-ng"),
            { QStringLiteral("-v"), QStringLiteral("de"), QStringLiteral("-w"), file("Diktat.wav"), transcript }));
        for (const char *name : { "Diktat.m4a", "Diktat.aac" }) {
            // ffmpeg picks the container from the output name, so the same encoder gives an M4A
            // file and a raw AAC stream.
            ASSERT_TRUE(run(QStringLiteral("ffmpeg"),
                { QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-i"), file("Diktat.wav"),
                    QStringLiteral("-c:a"), QStringLiteral("aac"), file(name) }));
        }
        QFile text(file("Notizen.txt"));
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        // 22 characters and the line feed make the "23 Byte" expected for this file. The text
        // reaches the disk when the QFile closes at the end of this function.
        text.write("Einkaufen: Brot, Milch\n");
        QFile large(file("Konferenz.wav"));
        ASSERT_TRUE(large.open(QIODevice::WriteOnly));
        // Sets the length without writing any audio, one byte past the limit; the refusal has to
        // come from the size, as the extension is an accepted one.
        ASSERT_TRUE(large.resize(FileImportController::maximumFileSize + 1));
    }
    static void TearDownTestSuite()
    {
        delete s_files;
        s_files = nullptr;
    }
    static QString file(const char *name) { return s_files->filePath(QString::fromUtf8(name)); }

    AudioFileChooserTest()
    {
        server.server().Post(
            "/v1/audio/transcriptions", [&](const httplib::Request &request, httplib::Response &response) {
                // Runs on a server thread. The request is recorded before the answer goes out, so
                // once an import is done its upload is already in the list.
                requests.add(request);
                response.set_content(transcript.toStdString(), "text/plain");
            });
        server.start();
        storeKey(QStringLiteral("sk-test"));
        AppState::Environment env = environment();
        // The base URL contains the port, which is 0 until start() has bound one, so the server
        // has to be running before this line.
        env.services = liveServiceCalls(std::make_shared<CurlHttpTransport>(), server.baseUrl(), server.baseUrl());
        // A minute between results, so that the same transcript twice is two entries.
        env.historyClock = [now = QDateTime(QDate(2025, 3, 7), QTime(9, 0), Qt::UTC)]() mutable {
            // The time moves before it is returned: the first result is stamped 09:01, the next
            // 09:02.
            return now = now.addSecs(60);
        };
        appState = std::make_unique<AppState>(env);
        chooser.setAppState(appState.get());
    }
    ~AudioFileChooserTest() override
    {
        // The chooser was given a plain pointer to the state, so it lets go before the state is
        // deleted. The state in turn goes while the server is still there for its clients.
        chooser.setAppState(nullptr);
        appState.reset();
    }

    FileImportController &importer() { return *appState->fileImportController(); }
    // The two phases in which an import has ended; in any other phase waitUntil() goes on waiting.
    bool settled()
    {
        const auto kind = importer().phase().kind();
        return kind == FileImportPhase::Kind::done || kind == FileImportPhase::Kind::error;
    }

    static inline QTemporaryDir *s_files = nullptr;
    LoopbackServer server;
    RecordedRequests requests;
    std::unique_ptr<AppState> appState;
    AudioFileChooser chooser;
};

TEST_F(AudioFileChooserTest, ADroppedFileIsImportedOrRefusedByTheController)
{
    struct Case {
        const char *name;
        FileImportPhase outcome;
        const char *sizeText;
        bool uploaded;
    };
    // A null sizeText leaves the size unchecked, as the length of the generated audio is not fixed
    // here. The last column says whether the server may see the file at all.
    const Case cases[] = {
        { "Diktat.wav", FileImportPhase::done(transcript), nullptr, true },
        { "Diktat.m4a", FileImportPhase::done(transcript), nullptr, true },
        { "Diktat.aac", FileImportPhase::done(transcript), nullptr, true },
        { "Notizen.txt",
            FileImportPhase::error(QStringLiteral(
                "Format .txt wird nicht unterstützt. Erlaubt: .m4a, .mp3, .wav, .aac, .flac, .ogg, .oga, "
                ".opus, .mp4, .mpeg, .mpga, .webm.")),
            "23 Byte", false },
        { "Konferenz.wav",
            FileImportPhase::error(QStringLiteral(
                "Datei zu groß. Maximum ist 25 MB (Whisper-API-Limit). Aktuell: 26,2 MB.")),
            "26,2 MB", false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Uploads and history entries add up over the loop, so each case compares with the counts
        // before it. The three audio files take the uploads from 0 to 3, and the two refused files
        // have to leave them there.
        const size_t uploadsBefore = requests.all().size();
        const int historyBefore = appState->historyService()->count();
        // A drop of several files imports the first.
        chooser.handleDrop({ QUrl::fromLocalFile(file(c.name)), QUrl::fromLocalFile(file("Diktat.wav")) });
        EXPECT_EQ(importer().selectedFileName(), QString::fromUtf8(c.name));
        if (c.sizeText) {
            EXPECT_EQ(importer().selectedFileSizeText(), QString::fromUtf8(c.sizeText));
        }
        ASSERT_TRUE(waitUntil([&] { return settled(); }, 30'000));
        EXPECT_EQ(importer().phase(), c.outcome) << importer().phase().text().toStdString();

        const auto uploads = requests.all();
        // An assertion that ends the test, because back() below needs at least one upload.
        ASSERT_EQ(uploads.size(), uploadsBefore + (c.uploaded ? 1 : 0));
        if (c.uploaded) {
            const auto &upload = uploads.back().get_file_value("file");
            EXPECT_EQ(upload.filename, c.name);
            // The upload has to carry the file byte for byte, without any conversion on the way.
            EXPECT_EQ(QByteArray::fromStdString(upload.content), contentsOf(file(c.name)));
            // The result is kept and copied, as after a dictation.
            ASSERT_EQ(appState->historyService()->count(), historyBefore + 1);
            EXPECT_EQ(appState->historyService()->entries().first().workflowType, WorkflowType::transcription);
            EXPECT_EQ(clipboard.writes.last(), transcript);
        } else {
            EXPECT_EQ(appState->historyService()->count(), historyBefore);
        }
        // Puts the controller back, so the next case does not start from this one's outcome, which
        // settled() would accept.
        importer().reset();
    }
}

TEST_F(AudioFileChooserTest, ADropWithoutALocalFileEndsAsUnreadable)
{
    const FileImportPhase unreadable = FileImportPhase::error(QStringLiteral("Datei konnte nicht gelesen werden."));
    // A web address, a remote file followed by a usable local one, and an empty drop. The second
    // shows that only the first URL decides, even when a later one could be imported.
    const QList<QUrl> drops[] = {
        { QUrl(QStringLiteral("https://example.org/Diktat.m4a")) },
        { QUrl(QStringLiteral("sftp://server/home/Diktat.m4a")), QUrl::fromLocalFile(file("Diktat.wav")) },
        {},
    };
    for (const QList<QUrl> &urls : drops) {
        importer().reset();
        chooser.handleDrop(urls);
        // The phase is read without waiting, so the refusal has to be in place when handleDrop()
        // returns. value(0) gives an empty URL for the empty drop, where at(0) would be out of
        // range.
        EXPECT_EQ(importer().phase(), unreadable) << urls.value(0).toString().toStdString();
        EXPECT_FALSE(importer().selectedFileName()) << "the file line stays as it was";
    }
    // A missing local file reaches the controller, which names it.
    importer().reset();
    chooser.handleDrop({ QUrl::fromLocalFile(file("Verschwunden.wav")) });
    EXPECT_EQ(importer().phase(), unreadable);
    EXPECT_EQ(importer().selectedFileName(), QStringLiteral("Verschwunden.wav"));
    // Covers all four drops of this test, since the list is never emptied in between.
    EXPECT_TRUE(requests.all().empty());
}

TEST_F(AudioFileChooserTest, InSecureLocalModeNothingIsUploaded)
{
    // The settings are changed in a copy and take effect only when handed back, which has to
    // happen before the drop.
    AppSettings settings = appState->appSettings();
    settings.secureLocalModeEnabled = true;
    appState->setAppSettings(settings);
    chooser.handleDrop({ QUrl::fromLocalFile(file("Diktat.wav")) });
    // The very file that imports without trouble in the first test is refused here, and at once:
    // nothing waits for a result.
    EXPECT_EQ(importer().phase().kind(), FileImportPhase::Kind::error);
    EXPECT_TRUE(importer().phase().text().startsWith(QStringLiteral("Im sicheren lokalen Modus")));
    EXPECT_TRUE(requests.all().empty());
}

TEST(AudioFileChooserRules, AcceptsDragsOfUrlsAndAudio)
{
    struct Case {
        QStringList formats;
        bool accepted;
    };
    // One fitting format is enough, wherever it stands in the list: a list of URLs, or a type that
    // begins with audio/ or video/. Plain text, images and an empty list are turned away.
    const Case cases[] = {
        { { "text/uri-list" }, true },
        { { "text/plain", "text/uri-list" }, true },
        { { "audio/x-wav" }, true },
        { { "video/mp4" }, true },
        { { "text/plain" }, false },
        { { "image/png", "text/html" }, false },
        { {}, false },
    };
    for (const Case &c : cases)
        EXPECT_EQ(AudioFileChooser::acceptsDragFormats(c.formats), c.accepted) << c.formats.join(',').toStdString();
}

TEST(AudioFileChooserRules, TheDialogOffersTheAcceptedExtensionsThenEveryFile)
{
    // These are the same twelve extensions as in the message for an unsupported format, but in
    // alphabetical order here. The comparison is exact, so a newly accepted extension has to be
    // added to both texts.
    EXPECT_EQ(AudioFileChooser::nameFilters(),
        (QStringList {
            "Audio- und Videodateien (*.aac *.flac *.m4a *.mp3 *.mp4 *.mpeg *.mpga *.oga *.ogg *.opus *.wav *.webm)",
            "Alle Dateien (*)" }));
}
