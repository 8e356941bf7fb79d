#include "Features/Workflows/DictationWorkflow.h"

#include "Core/Errors.h"
#include "Core/Logging.h"
#include "Features/Workflows/WorkflowErrorKind.h"
#include "Services/TranscriptionQualityService.h"

#include <QFile>
#include <QPointer>
#include <QScopeGuard>

#include <memory>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

const QString noRecordingDetected = QStringLiteral("Keine Aufnahme erkannt.");
const QString noRecordingAvailable = QStringLiteral("Keine Aufnahme vorhanden.");
// A rant or emoji prompt written by the user may ask the model to answer this when the dictation
// held nothing worth rewriting.
const QString noRecordingToken = QStringLiteral("KEINE_AUFNAHME_ERKANNT");

long long millisecondsSince(Clock::time_point start, Clock::time_point end = Clock::now())
{
    return DictationWorkflow::roundedMilliseconds(end - start);
}

/// A recording on its way from the worker to whoever keeps it. A delivery that is dropped (the run
/// was stopped meanwhile, or the workflow is gone) or that nobody takes leaves the file here, and
/// it is deleted when the last copy of the delivery goes, unless the run only borrowed it.
class RecordingHandOff {
public:
    RecordingHandOff(KeptRecording recording, bool owned)
        : m_recording(std::move(recording))
        , m_owned(owned)
    { }
    RecordingHandOff(const RecordingHandOff &) = delete;
    RecordingHandOff &operator=(const RecordingHandOff &) = delete;
    ~RecordingHandOff()
    {
        if (m_recording && m_owned)
            QFile::remove(m_recording->path);
    }

    std::optional<KeptRecording> take() { return std::exchange(m_recording, std::nullopt); }

private:
    std::optional<KeptRecording> m_recording;
    bool m_owned;
};

} // namespace

struct DictationWorkflow::Run {
    QPointer<DictationWorkflow> workflow;
    Recipe recipe;
    ServiceCalls services;
    QString audioPath;
    /// A recording made by this workflow is deleted when the run ends; one handed in from outside
    /// (kept after an earlier failure) stays its owner's.
    bool ownsRecording = true;
    QStringList transcriberTerms;
    double duration = 0;
    Clock::time_point processingStart;

    /// Hands `fn(workflow)` to the main thread, where it runs only while the workflow exists and
    /// this run has not been cancelled: once stop() or reset() has cancelled a run, nothing of it
    /// reaches the phase or the output any more.
    template <typename Fn> void deliver(std::stop_token stop, Fn fn) const
    {
        deliverTo(workflow, [stop = std::move(stop), fn = std::move(fn)](DictationWorkflow *target) mutable {
            if (!stop.stop_requested())
                fn(target);
        });
    }

    // The steps of the processing, in their order. Each runs on the worker thread; the failures
    // of the service calls are thrown to runProcessing().

    /// The recording's text from OpenAI or the on-device engine.
    QString transcribe(std::stop_token stop) const
    {
        return recipe.transcriptionBackend == TranscriptionBackend::local
            ? services.transcribeLocally(audioPath, recipe.localLanguage, recipe.localModelName, stop)
            : services.transcribe(audioPath, transcriberTerms, recipe.remoteLanguage, stop);
    }

    /// A text the recogniser makes up from noise ends the run as "nothing heard".
    void rejectArtifact(std::stop_token stop) const
    {
        deliver(stop, [logs = recipe.logsTimings, start = processingStart](DictationWorkflow *target) {
            if (logs)
                qCInfo(transcriptionLog, "Transcription rejected short artifact after %lld ms",
                    millisecondsSince(start));
            target->setPhase(WorkflowPhase::error(noRecordingDetected, QStringLiteral("artifact")));
        });
    }

    /// The transcript is the result of a run without rewrite.
    void publishTranscript(std::stop_token stop, const QString &text, Clock::time_point requestStart,
        Clock::time_point arrival) const
    {
        deliver(stop,
            [logs = recipe.logsTimings, start = processingStart, text, requestStart, arrival](
                DictationWorkflow *target) {
                if (logs)
                    qCInfo(transcriptionLog, "Transcription ready in %lld ms (request %lld ms)",
                        millisecondsSince(start, arrival), millisecondsSince(requestStart, arrival));
                publish(target, text);
            });
    }

    /// Has the language model rewrite the transcript and publishes its answer.
    void rewriteAndPublish(std::stop_token stop, const QString &transcript) const
    {
        const Rewrite &rewrite = *recipe.rewrite;
        deliver(stop, [stepText = rewrite.step.stepText, transcript](DictationWorkflow *target) {
            // From now on a stop keeps what was said (stop()).
            target->m_transcriptInRewrite = transcript;
            target->setPhase(WorkflowPhase::running(stepText));
        });
        const QString answer = TranscriptionQualityService::cleanedTranscript(recipe.llmBackend.isOllama()
                ? services.completeOllama(transcript, rewrite.step.systemPrompt,
                    recipe.llmBackend.ollamaModel(), rewrite.step.temperature, stop)
                : services.completeOpenAI(transcript, rewrite.step.systemPrompt, rewrite.openAIModel,
                    rewrite.step.temperature, stop));
        if (rewrite.honoursNoRecordingToken && answer == noRecordingToken) {
            deliver(stop, [](DictationWorkflow *target) {
                target->setPhase(WorkflowPhase::error(noRecordingDetected, QStringLiteral("noRecording")));
            });
        } else if (answer.isEmpty()) {
            reportFailure(
                stop, emptyRewriteMessage(), QStringLiteral("emptyRewrite"), transcript, std::nullopt);
        } else {
            deliver(stop, [answer](DictationWorkflow *target) { publish(target, answer); });
        }
    }

    /// Ends the run in its error phase. What the user said is handed on first: the transcript of
    /// a failed rewrite, or the recording of a transcription that may succeed another time.
    void reportFailure(std::stop_token stop, const QString &message, const QString &kind,
        const std::optional<QString> &transcript, const std::optional<KeptRecording> &kept,
        std::exception_ptr failure = {}) const
    {
        const auto handOff = kept ? std::make_shared<RecordingHandOff>(*kept, ownsRecording) : nullptr;
        deliver(stop, [message, kind, transcript, handOff, failure](DictationWorkflow *target) {
            const QPointer<DictationWorkflow> guard(target);
            if (transcript && target->onUnrewrittenTranscript) {
                const OutputCallback keep = target->onUnrewrittenTranscript;
                keep(*transcript);
            }
            if (handOff && guard && target->onRecordingKept) {
                const auto keep = target->onRecordingKept;
                keep(*handOff->take());
            }
            if (guard)
                target->setPhase(WorkflowPhase::error(message, kind, failure));
        });
    }

    static void publish(DictationWorkflow *target, const QString &text)
    {
        const QPointer<DictationWorkflow> guard(target);
        target->setPhase(WorkflowPhase::done(text));
        if (!guard)
            return;
        const OutputCallback output = target->onOutput;
        if (output)
            output(text);
    }
};

DictationWorkflow::DictationWorkflow(
    Recipe recipe, std::unique_ptr<AudioRecorder> recorder, ServiceCalls services, QObject *parent)
    : Workflow(parent)
    , m_recipe(std::move(recipe))
    , m_services(std::move(services))
    , m_recorder(std::move(recorder))
{
    connect(m_recorder.get(), &AudioRecorder::isRecordingChanged, this, &Workflow::isRecordingChanged);
    connect(m_recorder.get(), &AudioRecorder::audioLevelChanged, this, &Workflow::audioLevelChanged);
    // A recording that ended by itself ends the run at once, not at the key's release: the user
    // must not go on speaking into nothing.
    connect(m_recorder.get(), &AudioRecorder::recordingInterrupted, this, [this] {
        if (m_recorder->isRecording())
            stop();
    });
}

DictationWorkflow::~DictationWorkflow() = default;

DictationWorkflow::Recipe DictationWorkflow::rewritingRecipe(WorkflowType type, Rewrite rewrite,
    QStringList customTerms, std::optional<QString> remoteLanguage, QString localLanguage,
    LLMBackend llmBackend, TranscriptionBackend transcriptionBackend, QString localModelName)
{
    return Recipe {
        .type = type,
        .transcribingStepText = QStringLiteral("Wird transkribiert ..."),
        .customTerms = std::move(customTerms),
        .remoteLanguage = std::move(remoteLanguage),
        .localLanguage = std::move(localLanguage),
        .transcriptionBackend = transcriptionBackend,
        .localModelName = std::move(localModelName),
        .llmBackend = std::move(llmBackend),
        .rewrite = std::move(rewrite),
        .logsTimings = false,
    };
}

bool DictationWorkflow::isRecording() const
{
    return m_recorder->isRecording();
}

float DictationWorkflow::audioLevel() const
{
    return m_recorder->audioLevel();
}

long long DictationWorkflow::roundedMilliseconds(std::chrono::nanoseconds elapsed)
{
    const long long nanoseconds = elapsed.count();
    const long long half = 500'000;
    return nanoseconds >= 0 ? (nanoseconds + half) / 1'000'000 : -((-nanoseconds + half) / 1'000'000);
}

void DictationWorkflow::stop()
{
    if (m_recorder->isRecording()) {
        m_recorder->stopRecording();
        finishRecording();
        return;
    }
    m_processingTask.cancel();
    // A stopped rewrite keeps what was said, as a failed one does: the transcript is finished and
    // paid for, only the rewrite is not wanted.
    const std::optional<QString> transcript = std::exchange(m_transcriptInRewrite, std::nullopt);
    if (transcript && phase().isRunning() && onUnrewrittenTranscript) {
        const QPointer<DictationWorkflow> guard(this);
        const OutputCallback keep = onUnrewrittenTranscript;
        keep(*transcript);
        if (!guard)
            return;
    }
    setPhase(WorkflowPhase::idle());
}

void DictationWorkflow::reset()
{
    m_processingTask.cancel();
    m_transcriptInRewrite.reset();
    if (m_recorder->isRecording())
        m_recorder->stopRecording();
    m_recorder->discardRecording();
    setPhase(WorkflowPhase::idle());
}

void DictationWorkflow::finishRecording()
{
    const std::optional<CaptureFailure> failure = m_recorder->failure();
    const QString reason = m_recorder->errorMessage();
    // A file that could not be finished holds nothing that can be sent.
    if (failure && *failure != CaptureFailure::inputLost) {
        m_recorder->discardRecording();
        setPhase(WorkflowPhase::error(reason,
            *failure == CaptureFailure::diskFull ? QStringLiteral("diskFull")
                                                 : QStringLiteral("recordingFile")));
        return;
    }
    if (m_recorder->lastRecordingDuration() < minimumRecordingSeconds) {
        m_recorder->discardRecording();
        setPhase(failure ? WorkflowPhase::error(reason, QStringLiteral("inputLost"))
                         : WorkflowPhase::error(noRecordingDetected, QStringLiteral("noRecording")));
        return;
    }
    if (failure) {
        keepCutShortRecording(reason);
        return;
    }
    process();
}

void DictationWorkflow::keepCutShortRecording(const QString &reason)
{
    // What came before the input went away is only part of what was said: it is kept, with its
    // reason, for the user to send or drop, and never pasted as if it were all.
    const QString path = m_recorder->takeRecording().toLocalFile();
    const QPointer<DictationWorkflow> guard(this);
    if (!path.isEmpty()) {
        if (onRecordingKept) {
            const auto keep = onRecordingKept;
            keep({ .path = path, .duration = m_recorder->lastRecordingDuration(), .reason = reason });
        } else {
            QFile::remove(path);
        }
    }
    if (guard)
        setPhase(WorkflowPhase::error(reason, QStringLiteral("inputLost")));
}

void DictationWorkflow::process()
{
    const QUrl recording = m_recorder->recordingURL();
    if (recording.isEmpty()) {
        setPhase(WorkflowPhase::error(noRecordingAvailable, QStringLiteral("noRecordingFile")));
        return;
    }
    startProcessing(
        { .path = recording.toLocalFile(), .duration = m_recorder->lastRecordingDuration() }, true);
}

void DictationWorkflow::processRecording(const KeptRecording &recording)
{
    startProcessing(recording, false);
}

void DictationWorkflow::startProcessing(const KeptRecording &recording, bool ownsRecording)
{
    m_transcriptInRewrite.reset();
    setPhase(WorkflowPhase::running(m_recipe.transcribingStepText));
    auto run = std::make_shared<const Run>(Run {
        .workflow = this,
        .recipe = m_recipe,
        .services = m_services,
        .audioPath = recording.path,
        .ownsRecording = ownsRecording,
        .transcriberTerms
        = recording.duration >= customTermsMinimumSeconds ? m_recipe.customTerms : QStringList(),
        .duration = recording.duration,
        .processingStart = Clock::now(),
    });
    // Replacing the handle cancels a run that is still under way.
    m_processingTask = BackgroundTask::start([run](std::stop_token stop) { runProcessing(run, stop); });
}

void DictationWorkflow::runProcessing(const std::shared_ptr<const Run> &run, std::stop_token stop)
{
    // The recording goes as soon as the processing ends, a cancelled one included, unless a
    // failed transcription hands it on for another try or the run only borrowed it.
    std::optional<KeptRecording> kept;
    const auto removeRecording = qScopeGuard([&] {
        if (!kept && run->ownsRecording)
            QFile::remove(run->audioPath);
    });
    // Set once the transcript is in: a failure of the rewrite then hands it on.
    std::optional<QString> transcript;
    try {
        const Clock::time_point requestStart = Clock::now();
        const QString heard = run->transcribe(stop);
        if (stop.stop_requested())
            return;
        const Clock::time_point arrival = Clock::now();

        const QString cleaned = TranscriptionQualityService::cleanedTranscript(heard);
        if (TranscriptionQualityService::isLikelyArtifact(cleaned, run->duration))
            run->rejectArtifact(stop);
        else if (!run->recipe.rewrite)
            run->publishTranscript(stop, cleaned, requestStart, arrival);
        else if (!stop.stop_requested()) {
            transcript = cleaned;
            run->rewriteAndPublish(stop, cleaned);
        }
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (stop.stop_requested() || isCancellation(error))
            return;
        // The description may quote the server, and OpenAI quotes part of a wrong key: it stays
        // out of the log, as a private value would.
        if (run->recipe.logsTimings) {
            run->deliver(stop, [run](DictationWorkflow *) {
                qCWarning(transcriptionLog, "Transcription failed after %lld ms: <private>",
                    millisecondsSince(run->processingStart));
            });
        }
        const QString description = errorDescription(error);
        const bool needsNewKey = transcriptionFailureNeedsNewKey(error);
        if (!transcript && (needsNewKey || isRetryableTranscriptionFailure(error))) {
            kept = KeptRecording { .path = run->audioPath,
                .duration = run->duration,
                .reason = description,
                .needsNewKey = needsNewKey };
        }
        run->reportFailure(stop, description, workflowErrorKind(error), transcript, kept, error);
    }
}
