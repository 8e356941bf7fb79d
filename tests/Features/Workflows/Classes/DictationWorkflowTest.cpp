/*
 * Runs dictation workflows from recording to final phase on a fake audio capture and fake
 * services, and collects what they report: phases, output texts and transcripts whose rewrite
 * failed or was stopped. A run goes from the recording through stop to a transcription call and,
 * for some types, a rewriting call. The services work off the main thread, so a test waits for the
 * recording's file to vanish and lets posted calls run before it checks. A held service call lets
 * a test put a stop, a reset or a destruction at a chosen moment. The run deletes its own
 * recording unless it hands it on; a recording passed in stays with the caller.
 */
#include "Fakes/FakeAudioCapture.h"
#include "Fakes/FakeServiceCalls.h"
#include "Features/Workflows/WorkflowFactory.h"
#include "Platform/HttpClient.h"
#include "Services/AudioRecorder.h"
#include "Services/LLMError.h"
#include "Services/LLMService.h"
#include "Services/RewriteSteps.h"
#include "Services/TranscriptionError.h"
#include "TestSupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Call = FakeServiceCalls::Call;

namespace {

// The owner of a workflow sets this phase, not the workflow itself. The helper does the same, so
// the expected lists of whole runs begin with it.
const QString recordingStep = QStringLiteral("Aufnahme läuft ...");
// Ends three kinds of run: a recording that is too short, a transcript without usable text, and a
// rewrite that answers with the agreed token.
const QString noRecording = QStringLiteral("Keine Aufnahme erkannt.");

// One setup for all workflow types, each of which reads its own part. The transcription backend is
// left at its default; tables that vary it set it row by row.
WorkflowSetup testSetup()
{
    WorkflowSetup setup { .llmBackend = LLMBackend::openAI() };
    setup.customTerms = { QStringLiteral("Dictane"), QStringLiteral("Kubernetes") };
    // The improver's prompt takes its terms from its own settings, the summary and translation
    // prompts from the setup, so both places get the same list.
    setup.textImprovementSettings.customTerms = setup.customTerms;
    setup.textImprovementSettings.tone = TextImprovementSettings::TextTone::formal;
    setup.dampfAblassenSettings.systemPrompt = QStringLiteral("Mach daraus eine ruhige Nachricht.");
    setup.emojiTextSettings.emojiDensity = EmojiTextSettings::EmojiDensity::viel;
    setup.summarizeSettings.style = SummarizeSettings::SummaryStyle::bullets;
    setup.translateSettings.targetLanguage = TranslateSettings::TargetLanguage::french;
    setup.language = QStringLiteral("en");
    setup.localModelName = QStringLiteral("openai_whisper-small_216MB");
    return setup;
}

// Turns phases into strings such as "done(text)", so that a failed comparison prints something
// readable. The kind of an error is not part of the string; tests that care compare errorKind
// themselves.
std::vector<QString> texts(const std::vector<WorkflowPhase> &phases)
{
    std::vector<QString> result;
    for (const WorkflowPhase &phase : phases) {
        // Indexed by the number of the phase's kind, so this order has to match the order of the
        // enumerators. A new kind needs an entry here, or the index runs past the end.
        const char *kind[] = { "running", "done", "error", "idle" };
        result.push_back(QStringLiteral("%1(%2)").arg(QLatin1String(kind[int(phase.kind())]), phase.text()));
    }
    return result;
}

// Plays the owner of a workflow: make attaches callbacks that append to phases, outputs and kept.
// These lists are not cleared between runs of one test, so table loops empty them before each
// case.
class DictationWorkflowTest : public ::testing::Test {
protected:
    // The callbacks capture the fixture, which outlives the workflows since those are local to a
    // test. A test that needs more from a callback assigns its own after this call.
    std::unique_ptr<DictationWorkflow> make(WorkflowType type, const WorkflowSetup &setup = testSetup())
    {
        auto workflow = makeWorkflow(type, setup,
            std::make_unique<AudioRecorder>(captures.factory(), folder.path()), services.calls());
        workflow->onPhaseChange = [this](const WorkflowPhase &phase) { phases.push_back(phase); };
        workflow->onOutput = [this](const QString &text) { outputs.push_back(text); };
        workflow->onUnrewrittenTranscript = [this](const QString &text) { kept.push_back(text); };
        return workflow;
    }

    /// Starts the workflow as its owner does, records `seconds` and stops; gives the recording.
    QString recordAndStop(DictationWorkflow &workflow, double seconds)
    {
        workflow.recorder().startRecording();
        workflow.setPhase(WorkflowPhase::running(recordingStep));
        // The capture's time is set by hand, so a recording of any length costs the test no time.
        captures.last().time = seconds;
        // Taken before the stop, so that the test can follow the file after the workflow has
        // finished with it.
        const QString path = captures.last().filePath;
        workflow.stop();
        return path;
    }

    /// Waits until the processing has ended: the recording is deleted when it does.
    void waitForEnd(const QString &recording)
    {
        // A failed ASSERT leaves only this helper; the calling test goes on from there.
        ASSERT_TRUE(waitUntil([&] { return !QFile::exists(recording); })) << "the recording outlived its run";
        // The run hands over its phases and output before it removes the recording.
        ASSERT_TRUE(waitForPostedCalls());
    }

    // The workflow lives in this function and is gone on return. A test that wants to stop, reset
    // or question it afterwards has to use make and recordAndStop itself.
    QString runToEnd(WorkflowType type, double seconds = 2.0, const WorkflowSetup &setup = testSetup())
    {
        auto workflow = make(type, setup);
        const QString recording = recordAndStop(*workflow, seconds);
        waitForEnd(recording);
        return recording;
    }

    /// Fresh services and no phases or outputs, for the next case of a table.
    void startOver()
    {
        // Replaces the scripted transcript and answer, the held calls and the lists of calls
        // together. Use it before make, since a new workflow takes its calls from this object.
        services = FakeServiceCalls();
        phases.clear();
        outputs.clear();
        kept.clear();
    }

    QTemporaryDir folder;
    FakeAudioCaptureFactory captures;
    FakeServiceCalls services;
    std::vector<WorkflowPhase> phases;
    std::vector<QString> outputs;
    /// The transcripts handed on by failed rewrites.
    std::vector<QString> kept;
};

// What each workflow asks of which service, and what it shows on the way.
struct Row {
    const char *name;
    WorkflowType type;
    // Not the last word on where the transcription runs: the localTranscription row says remote
    // here and still has to run on the device.
    TranscriptionBackend transcriptionBackend;
    LLMBackend llmBackend;
    QString transcribingStep;
    /// none: the remote call gets no language; the on-device one gets `localLanguage`.
    std::optional<QString> remoteLanguage;
    // The setup's own "en" in most rows, but "de" for a translation on the device. Left empty for
    // the remote translation, where it is not read.
    QString localLanguage;
    QString rewriteStep; // empty: no rewrite
    // Works the prompt out from the row's setup, so the test checks which builder and which
    // settings a workflow uses, not the wording of the prompt.
    std::function<QString(const WorkflowSetup &)> prompt;
    double temperature;
    // Empty for rows on Ollama and for rows without a rewrite. Where a rewrite runs, an empty
    // value makes the check expect the Ollama model's name instead.
    std::optional<RewriteModel> openAIModel;
};

// Each row is one whole run, checked from end to end: the phases in order, the single output, the
// one transcription call and the rewriting call, if there is one.
TEST_F(DictationWorkflowTest, eachWorkflowRunsItsRowOfValues)
{
    const LLMBackend openAI = LLMBackend::openAI();
    const LLMBackend ollama = LLMBackend::ollama(QStringLiteral("llama3.1:8b"));
    const auto local = TranscriptionBackend::local;
    const auto remote = TranscriptionBackend::remote;
    const QString transcribing = QStringLiteral("Wird transkribiert ...");
    const QString en = QStringLiteral("en");
    const std::vector<Row> rows = {
        { "transcription", WorkflowType::transcription, remote, openAI, transcribing, en, en, {}, {}, 0, {} },
        { "transcription in secure mode", WorkflowType::transcription, local, openAI,
            QStringLiteral("Wird lokal transkribiert ..."), en, en, {}, {}, 0, {} },
        { "local transcription", WorkflowType::localTranscription, remote, openAI,
            QStringLiteral("Wird lokal transkribiert ..."), en, en, {}, {}, 0, {} },
        { "text improvement", WorkflowType::textImprover, remote, openAI, transcribing, en, en,
            QStringLiteral("Text wird verbessert ..."),
            [](const WorkflowSetup &s) { return LLMService::buildSystemPrompt(s.textImprovementSettings); },
            0.3, RewriteModel::standard },
        { "rant", WorkflowType::dampfAblassen, remote, openAI, transcribing, en, en,
            QStringLiteral("Wird umformuliert ..."),
            [](const WorkflowSetup &s) { return s.dampfAblassenSettings.systemPrompt; }, 0.4,
            RewriteModel::strong },
        { "rant on ollama", WorkflowType::dampfAblassen, local, ollama, transcribing, en, en,
            QStringLiteral("Wird umformuliert ..."),
            [](const WorkflowSetup &s) { return s.dampfAblassenSettings.systemPrompt; }, 0.4, {} },
        { "emoji on the device", WorkflowType::emojiText, local, ollama, transcribing, en, en,
            QStringLiteral("Emojis werden eingefügt ..."),
            [](const WorkflowSetup &s) {
                return LLMService::buildEmojiSystemPrompt(s.emojiTextSettings.emojiDensity);
            },
            0.3, {} },
        { "summary", WorkflowType::summarize, remote, openAI, transcribing, en, en,
            QStringLiteral("Wird zusammengefasst ..."),
            [](const WorkflowSetup &s) {
                return LLMService::buildSummarySystemPrompt(s.summarizeSettings, s.customTerms);
            },
            0.2, RewriteModel::standard },
        { "translation", WorkflowType::translate, remote, openAI, transcribing, std::nullopt, {},
            QStringLiteral("Wird übersetzt nach Französisch ..."),
            [](const WorkflowSetup &s) {
                return LLMService::buildTranslateSystemPrompt(s.translateSettings, s.customTerms);
            },
            0.2, RewriteModel::standard },
        { "translation on the device", WorkflowType::translate, local, ollama, transcribing, std::nullopt,
            QStringLiteral("de"), QStringLiteral("Wird übersetzt nach Französisch ..."),
            [](const WorkflowSetup &s) {
                return LLMService::buildTranslateSystemPrompt(s.translateSettings, s.customTerms);
            },
            0.2, {} },
    };

    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        startOver();
        // Spaces, line break and guillemets have to be gone both from the published transcript and
        // from the text sent to the rewrite. The straight quotes around the answer below have to
        // go as well.
        services.setTranscript(QStringLiteral("  »Das ist ein Test.«\n"));
        services.setAnswer(QStringLiteral("\"Umgeschriebener Text.\""));
        WorkflowSetup setup = testSetup();
        setup.transcriptionBackend = row.transcriptionBackend;
        setup.llmBackend = row.llmBackend;

        auto workflow = make(row.type, setup);
        EXPECT_EQ(workflow->type(), row.type);
        const QString recording = recordAndStop(*workflow, 2.0);
        waitForEnd(recording);

        const bool rewrites = !row.rewriteStep.isEmpty();
        const QString result
            = rewrites ? QStringLiteral("Umgeschriebener Text.") : QStringLiteral("Das ist ein Test.");
        // Three phases without a rewrite, four with one. The plain transcript is not published on
        // the way when a rewrite follows.
        std::vector<WorkflowPhase> expected { WorkflowPhase::running(recordingStep),
            WorkflowPhase::running(row.transcribingStep) };
        if (rewrites)
            expected.push_back(WorkflowPhase::running(row.rewriteStep));
        expected.push_back(WorkflowPhase::done(result));
        EXPECT_EQ(texts(phases), texts(expected));
        EXPECT_EQ(outputs, std::vector<QString> { result });

        const auto transcriptions = services.transcriptions();
        ASSERT_EQ(transcriptions.size(), 1u);
        const auto &transcription = transcriptions.front();
        EXPECT_EQ(transcription.path, recording);
        // Noted by the fake at the time of the call; by now the run has deleted the file, so
        // asking the disk here would say nothing.
        EXPECT_TRUE(transcription.fileExisted);
        // Either the type or the setup is enough to bring the transcription onto the device.
        const bool onDevice = row.type == WorkflowType::localTranscription
            || row.transcriptionBackend == TranscriptionBackend::local;
        if (onDevice) {
            EXPECT_EQ(transcription.localModel, setup.localModelName);
            EXPECT_EQ(transcription.language, row.localLanguage);
            // The model on the device gets no terms, although the setup has two.
            EXPECT_TRUE(transcription.customTerms.isEmpty());
        } else {
            EXPECT_FALSE(transcription.localModel.has_value());
            EXPECT_EQ(transcription.language, row.remoteLanguage);
            EXPECT_EQ(transcription.customTerms, setup.customTerms);
        }

        const auto completions = services.completions();
        // A workflow without a rewrite makes no completion call at all, rather than one whose
        // answer is dropped.
        ASSERT_EQ(completions.size(), rewrites ? 1u : 0u);
        if (rewrites) {
            const auto &completion = completions.front();
            // The rewrite gets the cleaned transcript, without the spaces and guillemets of the
            // service's answer.
            EXPECT_EQ(completion.text, QStringLiteral("Das ist ein Test."));
            EXPECT_EQ(completion.systemPrompt, row.prompt(setup));
            EXPECT_DOUBLE_EQ(completion.temperature, row.temperature);
            EXPECT_EQ(completion.openAIModel, row.openAIModel);
            EXPECT_EQ(completion.ollamaModel, row.openAIModel ? QString() : QStringLiteral("llama3.1:8b"));
        }
    }
}

// The limit itself still counts as a recording: 0.29 seconds is dropped and 0.3 seconds is
// transcribed.
TEST_F(DictationWorkflowTest, recordingsUnderThreeTenthsOfASecondAreDropped)
{
    struct Case {
        double seconds;
        bool transcribed;
    };
    for (const Case &c : { Case { 0.29, false }, Case { 0.3, true } }) {
        SCOPED_TRACE(c.seconds);
        // Only the phases are cleared, so the order of the cases matters: the dropped recording
        // comes first and makes no call, which leaves exactly one after the second case.
        phases.clear();
        const QString recording = runToEnd(WorkflowType::textImprover, c.seconds);
        EXPECT_EQ(services.transcriptions().size(), c.transcribed ? 1u : 0u);
        if (!c.transcribed) {
            EXPECT_EQ(texts(phases),
                texts({ WorkflowPhase::running(recordingStep), WorkflowPhase::error(noRecording) }));
            EXPECT_TRUE(QDir(folder.path()).isEmpty());
        } else {
            EXPECT_TRUE(phases.back().isDone());
        }
    }
}

// When the file could not be completed there is nothing to send or to keep. The run ends with the
// recorder's message, makes no service call and leaves the folder empty.
TEST_F(DictationWorkflowTest, aRecordingWhoseFileCouldNotBeFinishedEndsWithTheRecordersReason)
{
    const struct {
        CaptureFailure failure;
        QString message;
    } cases[] = {
        { CaptureFailure::diskFull, "Der Speicherplatz für die Aufnahme ist voll." },
        { CaptureFailure::writeFailed, "Die Aufnahmedatei konnte nicht geschrieben werden." },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        startOver();
        auto workflow = make(WorkflowType::textImprover);
        bool handedOn = false;
        workflow->onRecordingKept = [&](const KeptRecording &) { handedOn = true; };
        workflow->recorder().startRecording();
        workflow->setPhase(WorkflowPhase::running(recordingStep));
        // Nine seconds is well over the lower limit, so the length cannot be what ends this run.
        captures.last().time = 9;
        captures.last().stopOutcome = c.failure;
        workflow->stop();
        // No transcription runs here whose end could be awaited. Letting posted calls through
        // gives a late phase or callback the chance to show up before the checks.
        ASSERT_TRUE(waitForPostedCalls());

        EXPECT_EQ(
            texts(phases), texts({ WorkflowPhase::running(recordingStep), WorkflowPhase::error(c.message) }));
        EXPECT_TRUE(services.transcriptions().empty());
        EXPECT_FALSE(handedOn);
        EXPECT_TRUE(QDir(folder.path()).isEmpty());
    }
}

// What was recorded up to the loss is handed on if it is long enough, but not transcribed. The
// message counts whole seconds, rounded down: 1.5 seconds reads 0:01 and 0.2 seconds reads 0:00.
TEST_F(DictationWorkflowTest, aRecordingCutShortByTheLostInputIsKeptAtOnceAndNeverSent)
{
    struct Case {
        const char *name;
        double seconds;
        /// Told while recording, or seen only at the owner's stop.
        bool toldAtOnce;
        QString message;
        bool kept;
    };
    const Case cases[] = {
        { "told at once", 1.5, true, "Die Aufnahme endete bei 0:01, weil der Audioeingang weggefallen ist.",
            true },
        { "seen at the stop", 2.0, false,
            "Die Aufnahme endete bei 0:02, weil der Audioeingang weggefallen ist.", true },
        { "nothing worth keeping", 0.2, true,
            "Die Aufnahme endete bei 0:00, weil der Audioeingang weggefallen ist.", false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        auto workflow = make(WorkflowType::transcription);
        std::optional<KeptRecording> handedOn;
        // Copies the recording, because the argument is a reference that need not outlive the
        // callback. The optional also tells whether the callback ran at all.
        workflow->onRecordingKept = [&](const KeptRecording &recording) { handedOn = recording; };
        workflow->recorder().startRecording();
        workflow->setPhase(WorkflowPhase::running(recordingStep));
        FakeAudioCaptureState &capture = captures.last();
        const QString recording = capture.filePath;
        capture.time = c.seconds;
        capture.stopOutcome = CaptureFailure::inputLost;
        if (c.toldAtOnce) {
            // Calls the failure handler of the capture directly, in place of a device that drops
            // out in the middle of a recording.
            capture.failureHandler(CaptureFailure::inputLost);
            // The run ends without waiting for the key's release.
            ASSERT_TRUE(waitUntil([&] { return phases.back().isError(); }));
            EXPECT_FALSE(workflow->isRecording());
        } else {
            workflow->stop();
        }
        ASSERT_TRUE(waitForPostedCalls());

        EXPECT_EQ(
            texts(phases), texts({ WorkflowPhase::running(recordingStep), WorkflowPhase::error(c.message) }));
        // Compared on its own, because texts() leaves the kind out.
        EXPECT_EQ(phases.back().errorKind(), "inputLost");
        EXPECT_TRUE(services.transcriptions().empty());
        EXPECT_TRUE(outputs.empty());
        ASSERT_EQ(handedOn.has_value(), c.kept);
        // The file exists exactly when it was handed on. At 0.2 seconds it is under the limit of
        // 0.3, so it is deleted and nobody is told about it.
        EXPECT_EQ(QFile::exists(recording), c.kept);
        if (!c.kept)
            continue;
        EXPECT_EQ(handedOn->path, recording);
        EXPECT_EQ(handedOn->reason, c.message);
        EXPECT_DOUBLE_EQ(handedOn->duration, c.seconds);
        EXPECT_FALSE(handedOn->needsNewKey);

        // The release that follows, and the run's reset, leave the kept file alone.
        workflow->stop();
        workflow->reset();
        EXPECT_TRUE(QFile::exists(recording));
        // The kept file belongs to whoever took it, here the test, so the test has to delete it.
        QFile::remove(recording);
    }
}

// Two conditions decide whether the transcriber gets the terms: it has to be the remote one, and
// the recording has to last 0.9 seconds. At 0.89 seconds none are sent, at 0.9 all of them, and on
// the device none even at 5 seconds.
TEST_F(DictationWorkflowTest, customTermsReachTheOpenAITranscriberFromNineTenthsOfASecond)
{
    struct Case {
        WorkflowType type;
        TranscriptionBackend backend;
        double seconds;
        bool termsSent;
    };
    const std::vector<Case> cases = {
        { WorkflowType::transcription, TranscriptionBackend::remote, 0.89, false },
        { WorkflowType::transcription, TranscriptionBackend::remote, 0.9, true },
        { WorkflowType::summarize, TranscriptionBackend::remote, 0.5, false },
        { WorkflowType::translate, TranscriptionBackend::remote, 0.9, true },
        { WorkflowType::transcription, TranscriptionBackend::local, 5.0, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << rawValue(c.type).toStdString() << " " << c.seconds);
        startOver();
        WorkflowSetup setup = testSetup();
        setup.transcriptionBackend = c.backend;
        runToEnd(c.type, c.seconds, setup);
        ASSERT_EQ(services.transcriptions().size(), 1u);
        EXPECT_EQ(
            services.transcriptions().front().customTerms, c.termsSent ? setup.customTerms : QStringList());
        // The prompts always list every term, however short the recording.
        for (const auto &completion : services.completions()) {
            // The plain transcription rows make no completion, so the loop is empty for them. The
            // summary of 0.5 seconds shows the point: no terms for the transcriber, yet they are
            // in the prompt.
            EXPECT_TRUE(completion.systemPrompt.contains(QStringLiteral("Kubernetes")))
                << completion.systemPrompt.toStdString();
        }
    }
}

// The token means "nothing recorded" only for the rant and emoji types, and only when it is the
// whole trimmed answer in exactly this spelling. In lower case, after other words or from another
// type it is published like any text.
TEST_F(DictationWorkflowTest, rewriteAnswersThatMeanNothingUsableEndInAnError)
{
    struct Case {
        WorkflowType type;
        QString answer;
        WorkflowPhase end;
    };
    const QString token = QStringLiteral("KEINE_AUFNAHME_ERKANNT");
    const std::vector<Case> cases = {
        { WorkflowType::dampfAblassen, QStringLiteral("  KEINE_AUFNAHME_ERKANNT\n"),
            WorkflowPhase::error(noRecording) },
        { WorkflowType::emojiText, token, WorkflowPhase::error(noRecording) },
        { WorkflowType::dampfAblassen, QStringLiteral("keine_aufnahme_erkannt"),
            WorkflowPhase::done(QStringLiteral("keine_aufnahme_erkannt")) },
        { WorkflowType::emojiText, QStringLiteral("Hallo KEINE_AUFNAHME_ERKANNT"),
            WorkflowPhase::done(QStringLiteral("Hallo KEINE_AUFNAHME_ERKANNT")) },
        { WorkflowType::textImprover, token, WorkflowPhase::done(token) },
        { WorkflowType::summarize, token, WorkflowPhase::done(token) },
        { WorkflowType::translate, token, WorkflowPhase::done(token) },
        // Cleaning leaves nothing: publishing that would empty the clipboard and report success.
        { WorkflowType::textImprover, QStringLiteral("\"**\""), WorkflowPhase::error(emptyRewriteMessage()) },
        { WorkflowType::dampfAblassen, QStringLiteral(" • "), WorkflowPhase::error(emptyRewriteMessage()) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << rawValue(c.type).toStdString() << " " << c.answer.toStdString());
        phases.clear();
        outputs.clear();
        kept.clear();
        // Only the answer is scripted. The transcript stays the fake's own, "Das ist ein Test.",
        // which is the text a failed rewrite has to hand on.
        services.setAnswer(c.answer);
        runToEnd(c.type);
        EXPECT_EQ(texts({ phases.back() }), texts({ c.end }));
        EXPECT_EQ(outputs.size(), c.end.isDone() ? 1u : 0u);
        // A rewrite that failed hands on what was said; "nothing said" keeps nothing.
        const bool failed = c.end == WorkflowPhase::error(emptyRewriteMessage());
        EXPECT_EQ(
            kept, failed ? std::vector { QStringLiteral("Das ist ein Test.") } : std::vector<QString> {});
    }
}

// The place of the failure decides what is left. An unusable transcript or a failed transcription
// ends the run with no completion and nothing kept; a failed rewrite comes after one completion
// and hands on the transcript.
TEST_F(DictationWorkflowTest, artifactsAndServiceErrorsEndInAnErrorPhase)
{
    struct Case {
        const char *name;
        WorkflowType type;
        // A function and not a string, so that a row can throw at the point where the service
        // would.
        std::function<QString()> transcript;
        std::function<QString()> answer;
        WorkflowPhase end;
        size_t completions;
        /// What a failed rewrite hands on.
        std::vector<QString> kept;
        /// The kind the log gets.
        QString kind;
    };
    const auto said = [] { return QStringLiteral("Das ist ein Test."); };
    // The outer lambda takes the message, the inner one throws it when the service is called. It
    // copies the pointer only, so the argument has to be a string literal or live as long.
    const auto fails = [](const char *text) {
        return [text]() -> QString { throw UserFacingError(QString::fromUtf8(text)); };
    };
    const std::vector<Case> cases = {
        { "no letter", WorkflowType::transcription, [] { return QStringLiteral("..."); }, said,
            WorkflowPhase::error(noRecording), 0, {}, "artifact" },
        { "artifact before a rewrite", WorkflowType::summarize, [] { return QStringLiteral("\"\""); }, said,
            WorkflowPhase::error(noRecording), 0, {}, "artifact" },
        { "transcriber fails", WorkflowType::transcription,
            []() -> QString { throw TranscriptionError::apiError(QStringLiteral("Status 500")); }, said,
            WorkflowPhase::error(QStringLiteral("OpenAI-Fehler: Status 500")), 0, {},
            "transcription.apiError" },
        { "model fails", WorkflowType::emojiText, said,
            fails("Keine Antwort erhalten. Bitte nochmal versuchen."),
            WorkflowPhase::error(QStringLiteral("Keine Antwort erhalten. Bitte nochmal versuchen.")), 1,
            { QStringLiteral("Das ist ein Test.") }, "other" },
        { "Ollama is away", WorkflowType::emojiText, said,
            []() -> QString { throw LLMError::ollamaUnreachable(); },
            WorkflowPhase::error(LLMError::ollamaUnreachable().description()), 1,
            { QStringLiteral("Das ist ein Test.") }, "llm.ollamaUnreachable" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        services.setTranscript(c.transcript);
        services.setAnswer(c.answer);
        runToEnd(c.type);
        EXPECT_EQ(texts({ phases.back() }), texts({ c.end }));
        EXPECT_TRUE(outputs.empty());
        EXPECT_EQ(services.completions().size(), c.completions);
        EXPECT_EQ(kept, c.kept);
        // Tells apart what the message does not: an unusable transcript shows the same text as a
        // missing recording but has the kind "artifact", and a plain UserFacingError ends up as
        // "other".
        EXPECT_EQ(phases.back().errorKind(), c.kind);
    }
}

// A failure that may pass keeps the recording: a time-out, no connection, status 429 or 502, or an
// unreadable answer. Status 401 or a missing key keeps it until there is another key. Status 400
// and a missing file are final, so nothing is kept. The second half of the loop then sends each
// kept recording again.
TEST_F(DictationWorkflowTest, aTranscriptionThatMaySucceedLaterKeepsItsRecordingForAnotherTry)
{
    // The last two both keep the file and differ only in needsNewKey.
    enum class Kept { no, forAnotherTry, untilAnotherKey };
    struct Case {
        const char *name;
        std::function<QString()> transcript;
        Kept kept;
    };
    const std::vector<Case> cases = {
        { "time-out", []() -> QString { throw HttpError(HttpErrorKind::timedOut); }, Kept::forAnotherTry },
        { "no connection", []() -> QString { throw HttpError(HttpErrorKind::cannotConnectToHost); },
            Kept::forAnotherTry },
        { "too many requests",
            []() -> QString { throw TranscriptionError::apiError(QStringLiteral("Rate limit"), 429); },
            Kept::forAnotherTry },
        { "server fault",
            []() -> QString { throw TranscriptionError::apiError(QStringLiteral("Status 502"), 502); },
            Kept::forAnotherTry },
        { "not a transcription",
            []() -> QString { throw TranscriptionError::networkError(QStringLiteral("Ungueltige Antwort")); },
            Kept::forAnotherTry },
        { "wrong key",
            []() -> QString { throw TranscriptionError::apiError(QStringLiteral("Incorrect API key"), 401); },
            Kept::untilAnotherKey },
        { "no key", []() -> QString { throw TranscriptionError::notConfigured(); }, Kept::untilAnotherKey },
        { "a file the server refuses",
            []() -> QString {
                throw TranscriptionError::apiError(QStringLiteral("Invalid file format"), 400);
            },
            Kept::no },
        { "no file", []() -> QString { throw TranscriptionError::noFile(); }, Kept::no },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        services.setTranscript(c.transcript);
        auto workflow = make(WorkflowType::transcription);
        std::optional<KeptRecording> handedOn;
        workflow->onRecordingKept = [&](const KeptRecording &recording) { handedOn = recording; };
        const QString recording = recordAndStop(*workflow, 2.0);
        // Waits for the error phase and not for the file to go, because in the kept rows the file
        // does not go.
        ASSERT_TRUE(waitUntil([&] { return !phases.empty() && phases.back().isError(); }));
        // By the time the error phase can be seen, the recording has to have been handed on.
        EXPECT_EQ(handedOn.has_value(), c.kept != Kept::no);
        if (c.kept == Kept::no)
            waitForEnd(recording);
        EXPECT_EQ(QFile::exists(recording), c.kept != Kept::no);
        if (!handedOn)
            continue;
        EXPECT_EQ(handedOn->path, recording);
        EXPECT_EQ(handedOn->reason, phases.back().text());
        EXPECT_EQ(handedOn->needsNewKey, c.kept == Kept::untilAnotherKey);
        EXPECT_DOUBLE_EQ(handedOn->duration, 2.0);

        // Another try sends the same recording; the file stays with whoever kept it.
        services.setTranscript(QStringLiteral("Doch noch angekommen."));
        // A new workflow with the same callbacks. The first run published nothing, so the first
        // entry in outputs has to come from this one.
        auto retry = make(WorkflowType::transcription);
        // Enters the run at the transcription, past the recorder and its start and stop.
        retry->processRecording(*handedOn);
        ASSERT_TRUE(waitUntil([&] { return !outputs.empty(); }));
        // The failed call is still in the list, so the last entry is the one of the second try.
        EXPECT_EQ(services.transcriptions().back().path, recording);
        EXPECT_EQ(services.transcriptions().back().customTerms, testSetup().customTerms);
        EXPECT_EQ(outputs, std::vector<QString> { QStringLiteral("Doch noch angekommen.") });
        QFile::remove(recording);
    }
}

namespace {

/// Does `act` once, as the first delivery from a worker to the main thread is about to run.
class BeforeDelivery : public QObject {
public:
    explicit BeforeDelivery(std::function<void()> act)
        : m_act(std::move(act))
    {
        // A filter on the application object sees events for objects of the main thread before
        // they are delivered. It ends together with this object, as the QObject destructor removes
        // it.
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A call queued for the application object from another thread arrives as a MetaCall event
        // addressed to that object. Emptying m_act before running it keeps events handled inside
        // the action from starting it a second time.
        if (m_act && watched == QCoreApplication::instance() && event->type() == QEvent::MetaCall)
            std::exchange(m_act, nullptr)();
        // False lets the event through: the delivery still takes place, but now meets a workflow
        // that has been stopped or destroyed.
        return false;
    }

private:
    std::function<void()> m_act;
};

} // namespace

// The time-out alone would keep the recording for another try. Here nobody is left to take it when
// the failure arrives, so the run has to delete the file, or it would stay behind without an
// owner.
TEST_F(DictationWorkflowTest, aKeptRecordingWhoseFailureIsNotDeliveredIsDeleted)
{
    struct Case {
        const char *name;
        bool workflowGone;
    };
    const Case cases[] = {
        { "stopped between the failure and its delivery", false },
        { "the workflow went meanwhile", true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        services.setTranscript([]() -> QString { throw HttpError(HttpErrorKind::timedOut); });
        // Holds the worker inside its call, so the filter is in place before the failure is
        // thrown.
        services.hold(Call::transcription);
        std::unique_ptr<DictationWorkflow> workflow = make(WorkflowType::transcription);
        bool handedOn = false;
        workflow->onRecordingKept = [&](const KeptRecording &) { handedOn = true; };
        const QString recording = recordAndStop(*workflow, 2.0);
        ASSERT_TRUE(waitUntil([&] { return services.isWaiting(Call::transcription); }));
        // Delivers what was posted so far. BeforeDelivery acts on the first delivery it sees, and
        // that has to be the failure.
        QCoreApplication::processEvents();
        const size_t phasesBefore = phases.size();

        // From here on only the failing worker hands anything to the main thread.
        BeforeDelivery interfere([&] {
            if (c.workflowGone)
                workflow.reset();
            else
                workflow->stop();
        });
        services.open(Call::transcription);
        waitForEnd(recording);
        EXPECT_FALSE(handedOn);
        // A destroyed workflow has no phase to report, so only the stopped one is checked for its
        // single idle phase.
        if (!c.workflowGone) {
            ASSERT_EQ(phases.size(), phasesBefore + 1);
            EXPECT_TRUE(phases.back().isIdle()) << "the stop's phase, no error after it";
        }
    }
}

// The file existed before the run and belongs to the caller, so no outcome may delete it. It is
// handed back only after a failure that may pass; a final refusal, a stop and a reset leave it in
// place without a word.
TEST_F(DictationWorkflowTest, aRecordingHandedInStaysTheCallersWhateverTheRunsOutcome)
{
    enum class Outcome { sent, refused, failsAgain, stopped, reset, stoppedWithItsFailureOnTheWay };
    struct Case {
        const char *name;
        Outcome outcome;
        std::function<QString()> transcript;
        bool handedBack;
    };
    const auto timedOut = []() -> QString { throw HttpError(HttpErrorKind::timedOut); };
    const std::vector<Case> cases = {
        { "sent", Outcome::sent, [] { return QStringLiteral("Angekommen."); }, false },
        { "refused for good", Outcome::refused,
            []() -> QString { throw TranscriptionError::apiError(QStringLiteral("Invalid file"), 400); },
            false },
        { "fails again", Outcome::failsAgain, timedOut, true },
        { "stopped while it is sent", Outcome::stopped, timedOut, false },
        { "reset while it is sent", Outcome::reset, timedOut, false },
        { "stopped as its failure comes back", Outcome::stoppedWithItsFailureOnTheWay, timedOut, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        const QString recording = folder.filePath(QStringLiteral("kept.m4a"));
        // The temporary QFile creates an empty file and closes it at the end of the statement.
        // That will do, since the test asks whether the file exists and not what is in it.
        ASSERT_TRUE(QFile(recording).open(QIODevice::WriteOnly));
        services.setTranscript(c.transcript);
        const bool interrupted = c.outcome == Outcome::stopped || c.outcome == Outcome::reset
            || c.outcome == Outcome::stoppedWithItsFailureOnTheWay;
        // Only the interrupted rows are held in their call; the others run through by themselves.
        if (interrupted)
            services.hold(Call::transcription);
        std::unique_ptr<DictationWorkflow> workflow = make(WorkflowType::summarize);
        std::optional<KeptRecording> handedBack;
        workflow->onRecordingKept = [&](const KeptRecording &kept) { handedBack = kept; };
        workflow->processRecording(
            { .path = recording, .duration = 2.0, .reason = QStringLiteral("Vorher") });
        if (interrupted) {
            ASSERT_TRUE(waitUntil([&] { return services.isWaiting(Call::transcription); }));
            if (c.outcome == Outcome::stoppedWithItsFailureOnTheWay) {
                // Clears out earlier deliveries, so that the stop falls right before the failure
                // comes back and not before some older call.
                QCoreApplication::processEvents();
                BeforeDelivery stop([&] { workflow->stop(); });
                services.open(Call::transcription);
                // Has to wait inside this block, as the filter is gone at its end. Idle and not
                // error shows that the stop came before the failure.
                ASSERT_TRUE(waitUntil([&] { return phases.back().isIdle(); }));
            } else if (c.outcome == Outcome::stopped) {
                workflow->stop();
            } else {
                workflow->reset();
            }
        } else {
            ASSERT_TRUE(waitUntil([&] { return phases.back().isDone() || phases.back().isError(); }));
        }
        // Once its worker has ended, the run has had every chance to delete the file.
        workflow.reset();
        // Looking at the file any earlier could miss a deletion still to come from the worker.
        ASSERT_TRUE(waitUntil([&] { return services.released(); }));
        EXPECT_TRUE(QFile::exists(recording));
        EXPECT_EQ(handedBack.has_value(), c.handedBack);
        if (handedBack) {
            EXPECT_EQ(handedBack->path, recording);
        }
        EXPECT_EQ(outputs.size(), c.outcome == Outcome::sent ? 1u : 0u);
        QFile::remove(recording);
    }
}

// A cancelled call is no error to show: no further phase follows the transcribing one, not even
// idle. That the run has ended shows in its recording, whose deletion runToEnd waits for.
TEST_F(DictationWorkflowTest, aCancelledErrorEndsTheRunQuietly)
{
    services.setTranscript([]() -> QString { throw Cancelled(); });
    runToEnd(WorkflowType::transcription);
    EXPECT_EQ(texts(phases),
        texts({ WorkflowPhase::running(recordingStep),
            WorkflowPhase::running(QStringLiteral("Wird transkribiert ...")) }));
}

// The stop has to end the waiting call itself, whether it is an upload or a run on the device.
// After it come no further phase, no output and no rewrite.
TEST_F(DictationWorkflowTest, stopDuringTranscriptionEndsQuietlyWhateverArrivesLater)
{
    struct Case {
        const char *name;
        WorkflowType type;
        TranscriptionBackend backend;
        QString transcript;
    };
    const std::vector<Case> cases = {
        { "upload is stopped", WorkflowType::transcription, TranscriptionBackend::remote,
            QStringLiteral("Ein ganzer Satz.") },
        { "upload of a rewriting workflow", WorkflowType::dampfAblassen, TranscriptionBackend::remote, {} },
        { "on-device run is stopped", WorkflowType::textImprover, TranscriptionBackend::local,
            QStringLiteral("Ein ganzer Satz.") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        services.setTranscript(c.transcript);
        services.hold(Call::transcription);
        WorkflowSetup setup = testSetup();
        setup.transcriptionBackend = c.backend;
        auto workflow = make(c.type, setup);
        const QString recording = recordAndStop(*workflow, 2.0);
        // Without this wait the stop could fall before the call has begun and would then test
        // another path.
        ASSERT_TRUE(waitUntil([&] { return services.isWaiting(Call::transcription); }));

        workflow->stop();
        // Checked with no event loop in between, so stop has to report idle before it returns.
        EXPECT_TRUE(phases.back().isIdle());
        const size_t phasesAtStop = phases.size();
        // The stop reaches the waiting call, and the recording goes at once: no gate is opened.
        waitForEnd(recording);
        EXPECT_EQ(services.finished(Call::transcription), 1);

        EXPECT_EQ(phases.size(), phasesAtStop);
        EXPECT_TRUE(outputs.empty());
        EXPECT_TRUE(services.completions().empty());
        EXPECT_TRUE(kept.empty()) << "no transcript had come yet";
    }
}

// By now the transcript exists. A stop hands it on, so that what was said is not lost, while a
// reset gives it up. Either way the call is cancelled and a single idle phase follows.
TEST_F(DictationWorkflowTest, stopDuringTheRewriteCancelsTheCallAndKeepsTheTranscript)
{
    struct Case {
        const char *name;
        bool stop; // else reset, which gives the run up
    };
    const Case cases[] = { { "stopped", true }, { "reset", false } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        services.hold(Call::completion);
        auto workflow = make(WorkflowType::translate);
        std::optional<size_t> phasesWhenKept;
        // Takes the place of the fixture's callback, to note also how many phases had been
        // reported by then. That number shows whether the transcript came before the idle phase.
        workflow->onUnrewrittenTranscript = [&](const QString &text) {
            kept.push_back(text);
            phasesWhenKept = phases.size();
        };
        const QString recording = recordAndStop(*workflow, 2.0);
        const WorkflowPhase rewriting
            = WorkflowPhase::running(QStringLiteral("Wird übersetzt nach Französisch ..."));
        // Both conditions are needed: the worker may be waiting in its call before the main thread
        // has reported the rewriting phase, and phasesBefore would then be one too low.
        ASSERT_TRUE(
            waitUntil([&] { return services.isWaiting(Call::completion) && phases.back() == rewriting; }));
        const size_t phasesBefore = phases.size();

        if (c.stop)
            workflow->stop();
        else
            workflow->reset();
        // The stop reaches the waiting call: no gate is opened here. (A reset deletes the
        // recording itself, at once.)
        ASSERT_TRUE(waitUntil([&] { return services.finished(Call::completion) == 1; }));
        waitForEnd(recording);
        EXPECT_EQ(phases.size(), phasesBefore + 1);
        EXPECT_TRUE(phases.back().isIdle());
        EXPECT_TRUE(outputs.empty());
        if (c.stop) {
            EXPECT_EQ(kept, std::vector<QString> { QStringLiteral("Das ist ein Test.") });
            EXPECT_EQ(phasesWhenKept, phasesBefore) << "handed on before the idle phase";
        } else {
            EXPECT_TRUE(kept.empty());
        }
        // Handed on once only.
        workflow->stop();
        EXPECT_EQ(kept.size(), c.stop ? 1u : 0u);
    }
}

// Resets one workflow twice, first while it records and then while it transcribes, and checks that
// the same object can still do a full run afterwards.
TEST_F(DictationWorkflowTest, resetDiscardsTheRecordingAndTheWorkflowCanRunAgain)
{
    auto workflow = make(WorkflowType::transcription);
    int recordingSignals = 0;
    QObject::connect(workflow.get(), &Workflow::isRecordingChanged, [&] { ++recordingSignals; });

    workflow->recorder().startRecording();
    ASSERT_TRUE(workflow->isRecording());
    const QString first = captures.last().filePath;
    workflow->reset();
    EXPECT_FALSE(workflow->isRecording());
    // One signal for the start of the recording and one for its end by the reset.
    EXPECT_EQ(recordingSignals, 2);
    EXPECT_FALSE(QFile::exists(first));
    EXPECT_TRUE(phases.back().isIdle());
    EXPECT_TRUE(services.transcriptions().empty());

    // A reset during processing drops that run; the retry on the same object publishes its own.
    services.hold(Call::transcription);
    const QString second = recordAndStop(*workflow, 2.0);
    ASSERT_TRUE(waitUntil([&] { return services.isWaiting(Call::transcription); }));
    workflow->reset();
    // Set after the reset and before the held call is released. Even if the dropped run still
    // received this text, the single output below shows that only the new run published it.
    services.setTranscript(QStringLiteral("Zweiter Versuch."));
    services.open(Call::transcription);
    const QString third = recordAndStop(*workflow, 2.0);
    // Waits for both files, so that the dropped run has ended too before the outputs are counted.
    waitForEnd(second);
    waitForEnd(third);
    EXPECT_EQ(outputs, std::vector<QString> { QStringLiteral("Zweiter Versuch.") });
    EXPECT_EQ(texts({ phases.back() }), texts({ WorkflowPhase::done(QStringLiteral("Zweiter Versuch.")) }));
}

// A stop answers with an idle phase even when there is nothing to stop: before any recording, a
// second time in a row, and after a finished run. The owner can count on that phase to leave its
// previous one.
TEST_F(DictationWorkflowTest, stopWithoutRecordingReportsIdleEveryTime)
{
    auto workflow = make(WorkflowType::summarize);
    workflow->stop();
    workflow->stop();
    EXPECT_EQ(texts(phases), texts({ WorkflowPhase::idle(), WorkflowPhase::idle() }));

    const QString recording = recordAndStop(*workflow, 2.0);
    waitForEnd(recording);
    ASSERT_TRUE(phases.back().isDone());
    workflow->stop();
    EXPECT_TRUE(phases.back().isIdle());
}

// Destroying the workflow ends a run more quietly than stop or reset: not even an idle phase is
// reported. The recording still has to go, although the object that made it no longer exists.
TEST_F(DictationWorkflowTest, aWorkflowDroppedDuringProcessingGetsNothingAndLeavesNoFile)
{
    services.hold(Call::transcription);
    auto workflow = make(WorkflowType::transcription);
    const QString recording = recordAndStop(*workflow, 2.0);
    ASSERT_TRUE(waitUntil([&] { return services.isWaiting(Call::transcription); }));
    const size_t phasesBefore = phases.size();
    workflow.reset();
    // Released after the workflow is gone, so a result that arrives late has no object to go to.
    services.open(Call::transcription);
    waitForEnd(recording);
    EXPECT_EQ(phases.size(), phasesBefore);
    EXPECT_TRUE(outputs.empty());
}

// The log may hold durations and a placeholder, but no transcript and no error text. Four runs
// give three messages, because the rewriting workflow writes nothing under this category.
TEST_F(DictationWorkflowTest, onlyTheTranscriptionWorkflowLogsAndNeverAText)
{
    // Static because a message handler is a plain function pointer, so the lambda below cannot
    // capture a local list. It keeps its content if the test is repeated in one process, hence the
    // clear.
    static QStringList messages;
    messages.clear();
    const QtMessageHandler previous
        = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &message) {
              if (QLatin1String(context.category) == QLatin1String("app.dictane.mac.transcription"))
                  messages.push_back(message);
          });
    // The handler applies to the whole process. The guard puts the previous one back even when an
    // ASSERT below leaves the test early.
    const auto restore = qScopeGuard([&] { qInstallMessageHandler(previous); });

    const QString secret = QStringLiteral("Mein geheimer Satz.");
    services.setTranscript(secret);
    runToEnd(WorkflowType::transcription);
    services.setTranscript(QStringLiteral("..."));
    runToEnd(WorkflowType::localTranscription);
    services.setTranscript(
        []() -> QString { throw UserFacingError(QStringLiteral("OpenAI-Fehler: sk-123")); });
    runToEnd(WorkflowType::transcription);
    services.setTranscript(secret);
    runToEnd(WorkflowType::dampfAblassen);

    // An ASSERT, because the checks below use the indexes 0 to 2.
    ASSERT_EQ(messages.size(), 3);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Transcription ready in \\d+ ms \\(request \\d+ ms\\)$"))
                    .match(messages[0])
                    .hasMatch())
        << messages[0].toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Transcription rejected short artifact after \\d+ ms$"))
                    .match(messages[1])
                    .hasMatch())
        << messages[1].toStdString();
    // Takes everything after the first colon, so a text that itself contains a colon would still
    // be caught in full.
    EXPECT_EQ(messages[2].section(QLatin1Char(':'), 1).trimmed(), QStringLiteral("<private>"));
    for (const QString &message : messages) {
        EXPECT_FALSE(message.contains(QStringLiteral("geheim")));
        EXPECT_FALSE(message.contains(QStringLiteral("sk-123")));
    }
}

// 1234.5 ms gives 1235, where rounding halves to even would give 1234. Minus 1.5 ms gives -2,
// where rounding halves up would give -1. One nanosecond short of the half, at 1234.499999 ms, the
// result stays 1234.
TEST(DictationWorkflowTiming, millisecondsRoundHalvesAwayFromZero)
{
    struct Case {
        std::chrono::nanoseconds elapsed;
        long long milliseconds;
    };
    for (const Case &c : { Case { 1'234'500'000ns, 1235 }, Case { 1'235'500'000ns, 1236 },
             Case { 1'234'499'999ns, 1234 }, Case { 0ns, 0 }, Case { -1'500'000ns, -2 } }) {
        EXPECT_EQ(DictationWorkflow::roundedMilliseconds(c.elapsed), c.milliseconds) << c.elapsed.count();
    }
}

} // namespace
