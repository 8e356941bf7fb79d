/*
 * Drives FileImportController with fake services: a file URL goes in, FakeServiceCalls answers the
 * transcription and the rewrite, and the tests read the result from the phaseChanged signal, the
 * onOutput callback and the recorded service calls. The fixture's startOver() builds fakes,
 * counters and controller anew for cases that must not inherit earlier records. Services are
 * called on worker threads, so a test waits for a phase or a count, and calls awaitWorkersEnded()
 * before it claims that nothing more arrives. A test that holds a service must open it again
 * before it waits for the run to end.
 */
#include "Services/FileImportController.h"
#include "Fakes/FakeServiceCalls.h"
#include "Services/LLMService.h"
#include "Services/RewriteSteps.h"
#include "TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using Call = FakeServiceCalls::Call;

namespace {

const QString transcribing = QStringLiteral("Datei wird transkribiert ...");
const QString allowed
    = QStringLiteral(".m4a, .mp3, .wav, .aac, .flac, .ogg, .oga, .opus, .mp4, .mpeg, .mpga, .webm");

/// Marks the calling thread: `ended` counts up when the thread has ended.
void markWorker(const std::shared_ptr<std::atomic<int>> &ended)
{
    // The destructor of a thread_local object runs when its thread exits, so the count goes up
    // only after the worker's whole function has returned, not merely after its service call.
    struct EndOfThread {
        std::shared_ptr<std::atomic<int>> ended;
        ~EndOfThread()
        {
            if (ended)
                ++*ended;
        }
    };
    // Constructed at the first call on a thread and reused by later ones, so a thread that calls
    // several services is still counted once.
    thread_local EndOfThread mark;
    // The thread shares ownership of the counter. A late worker of an earlier case therefore
    // counts into that case's counter, even after startOver() has replaced it.
    mark.ended = ended;
}

// Turns a phase into one string that can be compared and printed, such as "error(Datei konnte
// nicht gelesen werden.)". A phase without text keeps the empty brackets: "idle()".
QString describe(const FileImportPhase &phase)
{
    // Indexed by the numeric value of the kind, so the names must stand in the order of the
    // enumerators. A reordering there would still compile and mislabel the phases here.
    const char *kind[] = { "loading", "done", "error", "idle" };
    return QStringLiteral("%1(%2)").arg(QLatin1String(kind[int(phase.kind())]), phase.text());
}

class FileImportControllerTest : public ::testing::Test {
protected:
    // The terms and settings are set once and startOver() leaves them alone, so a prompt that a
    // test builds from them matches what start() handed to the controller.
    FileImportControllerTest()
    {
        startOver();
        terms = { QStringLiteral("Dictane"), QStringLiteral("Kubernetes") };
        translateSettings.targetLanguage = TranslateSettings::TargetLanguage::spanish;
        summarizeSettings.length = SummarizeSettings::SummaryLength::kurz;
    }

    // Creates the file in the temporary folder, or overwrites one of the same name, with exactly
    // `size` bytes. It is closed again by the time the caller has the URL.
    QUrl file(const QString &name, qint64 size)
    {
        QFile f(folder.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        EXPECT_TRUE(f.resize(size)); // sparse: a 25 MiB file costs nothing
        return QUrl::fromLocalFile(f.fileName());
    }

    /// Fresh services and a new controller, for the next case of a table.
    void startOver()
    {
        services = FakeServiceCalls();
        // Must come before setTranscriptMarkingWorkers(), which copies this pointer into the hook.
        // In the other order the workers would count into the old counter and awaitWorkersEnded()
        // would wait in vain.
        workersEnded = std::make_shared<std::atomic<int>>(0);
        setTranscriptMarkingWorkers([] { return QStringLiteral("Das ist ein Test."); });
        importer = std::make_unique<FileImportController>(services.calls());
        phases.clear();
        outputs.clear();
        // The phase is turned into text at the moment of the signal, so the list keeps steps that
        // have passed by the time a test looks. The connection has no context object and ends when
        // the importer is destroyed, at the next startOver() at the latest.
        QObject::connect(importer.get(), &FileImportController::phaseChanged,
            [this] { phases.push_back(describe(importer->phase())); });
        importer->onOutput = [this](const QString &text, FileImportMode mode) {
            outputs.push_back({ text, mode });
        };
    }

    // The mode is not an argument: the run takes the one last given to setMode(), so that call has
    // to come first. The settings of all rewriting modes are passed each time.
    void start(const QUrl &url)
    {
        importer->start(
            url, terms, QStringLiteral("de"), textImprovementSettings, summarizeSettings, translateSettings);
    }

    // Waits for done or error. Idle and loading do not count, so this cannot be used to wait after
    // reset() or after a cancelled run, which stay in those phases.
    bool settled()
    {
        return waitUntil([&] {
            const auto kind = importer->phase().kind();
            return kind == FileImportPhase::Kind::done || kind == FileImportPhase::Kind::error;
        });
    }

    /// The transcript of later runs. Every worker that calls a service is marked, a cancelled one
    /// too, so that the test can wait for its end: by then it has handed the main thread all it
    /// was going to deliver.
    void setTranscriptMarkingWorkers(std::function<QString()> transcript)
    {
        services.setOnEntry([ended = workersEnded] { markWorker(ended); });
        services.setTranscript(std::move(transcript));
    }

    /// Waits until `count` marked workers have ended, then runs whatever they delivered.
    void awaitWorkersEnded(int count)
    {
        // A failed assertion here leaves only this helper; the calling test goes on with its next
        // line.
        ASSERT_TRUE(waitUntil([&] { return *workersEnded >= count; }));
        // The count says only that the deliveries have been posted. They take effect once the main
        // thread handles its events, so without this a late result would go unnoticed.
        QCoreApplication::processEvents();
    }

    QTemporaryDir folder;
    // Declared before the importer and therefore destroyed after it.
    FakeServiceCalls services;
    std::unique_ptr<FileImportController> importer;
    std::vector<QString> phases;
    std::vector<std::pair<QString, FileImportMode>> outputs;
    std::shared_ptr<std::atomic<int>> workersEnded;
    QStringList terms;
    TextImprovementSettings textImprovementSettings;
    SummarizeSettings summarizeSettings;
    TranslateSettings translateSettings;
};

// Refusals show up in the phase as soon as start() returns, with no waiting. Name and size are set
// for refused files as well, so the user can see which file was meant.
TEST_F(FileImportControllerTest, filesAreCheckedBeforeAnythingIsSent)
{
    struct Case {
        QString name;
        qint64 size; // -1: no such file
        QString sizeText;
        QString phase;
    };
    // Missing and empty files share this message. An empty .txt gets it too, while a .txt of 10
    // bytes gets the format error, so emptiness is checked before the format.
    const QString unreadable = QStringLiteral("error(Datei konnte nicht gelesen werden.)");
    // 26'214'400 is 25 × 1024 × 1024, the largest size accepted; one byte more is refused. The
    // limit counts in binary units but sizes are shown in decimal ones, so both files read "26,2
    // MB". LOUD.MP3 shows that the case of the extension does not matter.
    const std::vector<Case> cases = {
        { QStringLiteral("missing.mp3"), -1, QStringLiteral("0 Byte"), unreadable },
        { QStringLiteral("empty.mp3"), 0, QStringLiteral("0 Byte"), unreadable },
        { QStringLiteral("empty.txt"), 0, QStringLiteral("0 Byte"), unreadable },
        { QStringLiteral("limit.m4a"), 26'214'400, QStringLiteral("26,2 MB"),
            QStringLiteral("loading(%1)").arg(transcribing) },
        { QStringLiteral("LOUD.MP3"), 2048, QStringLiteral("2 KB"),
            QStringLiteral("loading(%1)").arg(transcribing) },
        { QStringLiteral("big.wav"), 26'214'401, QStringLiteral("26,2 MB"),
            QStringLiteral(
                "error(Datei zu groß. Maximum ist 25 MB (Whisper-API-Limit). Aktuell: 26,2 MB.)") },
        { QStringLiteral("notes.txt"), 10, QStringLiteral("10 Byte"),
            QStringLiteral("error(Format .txt wird nicht unterstützt. Erlaubt: %1.)").arg(allowed) },
        { QStringLiteral("recording"), 10, QStringLiteral("10 Byte"),
            QStringLiteral("error(Format . wird nicht unterstützt. Erlaubt: %1.)").arg(allowed) },
    };
    // The controller and its worker counter are kept for the whole table, so the number to wait
    // for is a running total and not 1 each time.
    int acceptedSoFar = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QUrl url = c.size < 0 ? QUrl::fromLocalFile(folder.filePath(c.name)) : file(c.name, c.size);
        const size_t sentBefore = services.transcriptions().size();
        start(url);
        EXPECT_EQ(describe(importer->phase()), c.phase);
        EXPECT_EQ(importer->selectedFileName(), c.name);
        EXPECT_EQ(importer->selectedFileSizeText(), c.sizeText);
        const bool accepted = c.phase.startsWith(QStringLiteral("loading"));
        // A refused file is refused before any work starts.
        if (accepted) {
            ASSERT_TRUE(settled());
            awaitWorkersEnded(++acceptedSoFar);
        }
        EXPECT_EQ(services.transcriptions().size(), sentBefore + (accepted ? 1 : 0));
    }
}

// KB are rounded to whole numbers, MB and GB to at most one decimal without a trailing zero. The
// unit is chosen after rounding: 999'499 bytes give 999 KB, but 999'500 would round to 1000 KB and
// so becomes 1 MB. 1'260'000 bytes are 1.26 MB, shown as "1,3 MB".
TEST(FileImportSizeText, decimalUnitsInGermanNumberFormat)
{
    const std::vector<std::pair<qint64, QString>> cases = {
        { 0, QStringLiteral("0 Byte") },
        { 999, QStringLiteral("999 Byte") },
        { 1000, QStringLiteral("1 KB") },
        { 1499, QStringLiteral("1 KB") },
        { 999'499, QStringLiteral("999 KB") },
        { 999'500, QStringLiteral("1 MB") },
        { 1'260'000, QStringLiteral("1,3 MB") },
        { 26'214'400, QStringLiteral("26,2 MB") },
        { 2'500'000'000, QStringLiteral("2,5 GB") },
    };
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(FileImportController::fileSizeText(bytes), text) << bytes;
}

TEST_F(FileImportControllerTest, eachModeTranscribesAndRewritesThroughOpenAI)
{
    struct Case {
        FileImportMode mode;
        // No value means that the language is left to the transcriber. Translation expects this
        // although start() passes "de".
        std::optional<QString> language;
        // Empty for a mode that does not rewrite; the loop below derives from this whether a
        // second loading phase and a completion are expected.
        QString step;
        // Left empty for transcribeOnly. Calling an empty std::function throws, so it is called
        // only where a rewrite is expected.
        std::function<QString()> prompt;
        double temperature;
    };
    const std::vector<Case> cases = {
        { FileImportMode::transcribeOnly, QStringLiteral("de"), {}, {}, 0 },
        { FileImportMode::improve, QStringLiteral("de"), QStringLiteral("Text wird verbessert ..."),
            [&] { return LLMService::buildSystemPrompt(textImprovementSettings); }, 0.3 },
        { FileImportMode::summarize, QStringLiteral("de"), QStringLiteral("Wird zusammengefasst ..."),
            [&] { return LLMService::buildSummarySystemPrompt(summarizeSettings, terms); }, 0.2 },
        { FileImportMode::translate, std::nullopt, QStringLiteral("Wird übersetzt nach Spanisch ..."),
            [&] { return LLMService::buildTranslateSystemPrompt(translateSettings, terms); }, 0.2 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(rawValue(c.mode).toStdString());
        startOver();
        // The blanks and the German quotation marks must be cleaned away, leaving "Ein Vortrag.";
        // the answer "* Ergebnis." likewise loses its list mark.
        services.setTranscript(QStringLiteral(" „Ein Vortrag.“ "));
        services.setAnswer(QStringLiteral("* Ergebnis."));

        importer->setMode(c.mode);
        start(file(QStringLiteral("talk.ogg"), 4000));
        // The phases are compared right after this wait, so the done phase has to be recorded by
        // the time the output is seen.
        ASSERT_TRUE(waitUntil([&] { return !outputs.empty(); }));

        const bool rewrites = !c.step.isEmpty();
        const QString result = rewrites ? QStringLiteral("Ergebnis.") : QStringLiteral("Ein Vortrag.");
        QStringList expected { QStringLiteral("loading(%1)").arg(transcribing) };
        if (rewrites)
            expected << QStringLiteral("loading(%1)").arg(c.step);
        expected << QStringLiteral("done(%1)").arg(result);
        // Compares the complete sequence, so a phase that is skipped, repeated or out of order
        // fails too.
        EXPECT_EQ(QStringList(phases.begin(), phases.end()), expected);
        EXPECT_EQ(outputs, (std::vector<std::pair<QString, FileImportMode>> { { result, c.mode } }));

        const auto transcriptions = services.transcriptions();
        ASSERT_EQ(transcriptions.size(), 1u);
        EXPECT_EQ(transcriptions.front().language, c.language);
        EXPECT_EQ(transcriptions.front().customTerms, terms);
        EXPECT_TRUE(QFile::exists(transcriptions.front().path)) << "an imported file is the user's own";

        const auto completions = services.completions();
        ASSERT_EQ(completions.size(), rewrites ? 1u : 0u);
        if (rewrites) {
            // The rewrite receives the cleaned transcript, not the raw one with its quotation
            // marks.
            EXPECT_EQ(completions.front().text, QStringLiteral("Ein Vortrag."));
            EXPECT_EQ(completions.front().systemPrompt, c.prompt());
            EXPECT_DOUBLE_EQ(completions.front().temperature, c.temperature);
            EXPECT_EQ(completions.front().openAIModel, RewriteModel::standard);
        }
    }
}

TEST_F(FileImportControllerTest, aRunKeepsTheModeItStartedWith)
{
    // Held before the start, so the run is certain to be unfinished when the mode changes below.
    services.hold(Call::transcription);
    importer->setMode(FileImportMode::improve);
    start(file(QStringLiteral("a.mp3"), 100));
    importer->setMode(FileImportMode::summarize);
    services.open(Call::transcription);
    ASSERT_TRUE(settled());
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs.front().second, FileImportMode::improve);
    EXPECT_EQ(
        services.completions().front().systemPrompt, LLMService::buildSystemPrompt(textImprovementSettings));
    // The change is not lost: it stays selected for the next run.
    EXPECT_EQ(importer->mode(), FileImportMode::summarize);
}

TEST_F(FileImportControllerTest, onlyTheLatestStartPublishes)
{
    services.hold(Call::transcription);
    start(file(QStringLiteral("first.mp3"), 100));
    // The first upload must have reached the service before the second start. If it were stopped
    // earlier, it might never be recorded and the counts of 2 below would not be reached.
    ASSERT_TRUE(waitUntil([&] { return services.isWaiting(Call::transcription); }));
    importer->setMode(FileImportMode::improve);
    start(file(QStringLiteral("second.mp3"), 100));
    ASSERT_TRUE(waitUntil([&] { return services.transcriptions().size() == 2; }));

    // The second start stops the first upload; only the second one's transcript arrives.
    services.open(Call::transcription);
    ASSERT_TRUE(settled());
    // A stopped call counts as finished too, so 2 means that the first upload has also returned
    // and had its chance to deliver.
    ASSERT_TRUE(waitUntil([&] { return services.finished(Call::transcription) == 2; }));
    awaitWorkersEnded(2);
    // This is the answer the fake gives when setAnswer() has not been called. A second entry would
    // come from the first run.
    EXPECT_EQ(outputs,
        (std::vector<std::pair<QString, FileImportMode>> {
            { QStringLiteral("Umgeschriebener Text."), FileImportMode::improve } }));
    EXPECT_EQ(phases.back(), QStringLiteral("done(Umgeschriebener Text.)"));
    EXPECT_EQ(importer->selectedFileName(), QStringLiteral("second.mp3"));
}

TEST_F(FileImportControllerTest, resetLeavesTheImportIdleForGood)
{
    struct Case {
        const char *name;
        // The service at which the run is stopped. With completion held, the transcription has
        // already gone through.
        Call heldAt;
    };
    for (const Case &c : { Case { "during the upload", Call::transcription },
             Case { "during the rewrite", Call::completion } }) {
        SCOPED_TRACE(c.name);
        startOver();
        services.hold(c.heldAt);
        importer->setMode(FileImportMode::translate);
        start(file(QStringLiteral("talk.webm"), 100));
        ASSERT_TRUE(waitUntil([&] { return services.isWaiting(c.heldAt); }));

        importer->reset();
        EXPECT_EQ(describe(importer->phase()), QStringLiteral("idle()"));
        EXPECT_FALSE(importer->selectedFileName().has_value());
        EXPECT_FALSE(importer->selectedFileSizeText().has_value());
        EXPECT_EQ(importer->mode(), FileImportMode::translate);
        // Taken after reset() and before the held call is released, so any phase that the old run
        // still reports makes the later comparison fail.
        const size_t phasesAtReset = phases.size();
        services.open(c.heldAt);
        ASSERT_TRUE(waitUntil([&] { return services.finished(c.heldAt) == 1; }));
        awaitWorkersEnded(1);
        EXPECT_EQ(phases.size(), phasesAtReset);
        EXPECT_TRUE(outputs.empty());
    }
}

TEST_F(FileImportControllerTest, failuresAndEmptyResultsEndInAnError)
{
    const auto fails
        = [](const QString &text) { return [text]() -> QString { throw UserFacingError(text); }; };
    const QString missingKey
        = QStringLiteral("OpenAI API Key fehlt. Bitte in den Einstellungen hinterlegen.");
    const QString noAnswer = QStringLiteral("Fehler vom Sprachmodell: Status 500");
    struct Case {
        const char *name;
        FileImportMode mode;
        std::function<QString()> transcript;
        std::function<QString()> answer;
        QString message;
    };
    const auto speech = [] { return QStringLiteral("Ein Vortrag."); };
    // Text made up only of marks, such as "\"\"" or "• ", is empty after cleaning. For a
    // transcript this is reported as no speech found, even when a rewrite was to follow; for an
    // answer it is the message for an empty rewrite.
    const std::vector<Case> cases = {
        { "no key", FileImportMode::transcribeOnly, fails(missingKey), speech, missingKey },
        { "model fails", FileImportMode::summarize, speech, fails(noAnswer), noAnswer },
        { "transcript cleaned away", FileImportMode::transcribeOnly, [] { return QStringLiteral("\"\""); },
            speech, QStringLiteral("In der Datei wurde keine Sprache erkannt.") },
        { "transcript cleaned away before a rewrite", FileImportMode::improve,
            [] { return QStringLiteral("• "); }, speech,
            QStringLiteral("In der Datei wurde keine Sprache erkannt.") },
        { "answer cleaned away", FileImportMode::translate, speech, [] { return QStringLiteral("**"); },
            emptyRewriteMessage() },
    };
    // The controller is reused and still shows the previous error here. start() switches to
    // loading before it returns, so settled() cannot be satisfied by the old phase.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        outputs.clear();
        services.setTranscript(c.transcript);
        services.setAnswer(c.answer);
        importer->setMode(c.mode);
        start(file(QStringLiteral("talk.flac"), 100));
        ASSERT_TRUE(settled());
        EXPECT_EQ(describe(importer->phase()), QStringLiteral("error(%1)").arg(c.message));
        EXPECT_TRUE(outputs.empty());
    }
}

TEST_F(FileImportControllerTest, aCancellationIsNoError)
{
    setTranscriptMarkingWorkers([]() -> QString { throw Cancelled(); });
    start(file(QStringLiteral("talk.opus"), 100));
    // The phase stays at loading after the cancellation, so settled() would never come true; the
    // finished call is what can be waited for.
    ASSERT_TRUE(waitUntil([&] { return services.finished(Call::transcription) == 1; }));
    awaitWorkersEnded(1);
    EXPECT_EQ(describe(importer->phase()), QStringLiteral("loading(%1)").arg(transcribing));
}

} // namespace
