#include "Features/Workflows/DictationWorkflow.h"

#include "Core/Errors.h"
#include "Core/Logging.h"
#include "Features/Workflows/WorkflowErrorKind.h"
#include "Services/TranscriptionQualityService.h"

#include <QFile>
#include <QPointer>
#include <QScopeGuard>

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

} // namespace

struct DictationWorkflow::Run {
    QPointer<DictationWorkflow> workflow;
    Recipe recipe;
    ServiceCalls services;
    QString audioPath;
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
        if (m_recorder->lastRecordingDuration() < minimumRecordingSeconds) {
            m_recorder->discardRecording();
            setPhase(WorkflowPhase::error(noRecordingDetected, QStringLiteral("noRecording")));
            return;
        }
        process();
        return;
    }
    m_processingTask.cancel();
    setPhase(WorkflowPhase::idle());
}

void DictationWorkflow::reset()
{
    m_processingTask.cancel();
    if (m_recorder->isRecording())
        m_recorder->stopRecording();
    m_recorder->discardRecording();
    setPhase(WorkflowPhase::idle());
}

void DictationWorkflow::process()
{
    const QUrl recording = m_recorder->recordingURL();
    if (recording.isEmpty()) {
        setPhase(WorkflowPhase::error(noRecordingAvailable, QStringLiteral("noRecordingFile")));
        return;
    }
    setPhase(WorkflowPhase::running(m_recipe.transcribingStepText));

    const double duration = m_recorder->lastRecordingDuration();
    auto run = std::make_shared<const Run>(Run {
        .workflow = this,
        .recipe = m_recipe,
        .services = m_services,
        .audioPath = recording.toLocalFile(),
        .transcriberTerms = duration >= customTermsMinimumSeconds ? m_recipe.customTerms : QStringList(),
        .duration = duration,
        .processingStart = Clock::now(),
    });
    // Replacing the handle cancels a run that is still under way.
    m_processingTask = BackgroundTask::start([run](std::stop_token stop) { runProcessing(run, stop); });
}

void DictationWorkflow::runProcessing(const std::shared_ptr<const Run> &run, std::stop_token stop)
{
    const Recipe &recipe = run->recipe;
    const auto removeRecording = qScopeGuard([&] { QFile::remove(run->audioPath); });

    const auto publish = [](DictationWorkflow *workflow, const QString &text) {
        const QPointer<DictationWorkflow> guard(workflow);
        workflow->setPhase(WorkflowPhase::done(text));
        if (!guard)
            return;
        const OutputCallback output = workflow->onOutput;
        if (output)
            output(text);
    };

    // Set once the transcript is in and the rewrite starts: a failure from then on hands it on.
    std::optional<QString> unrewritten;
    const auto reportFailure = [run, stop](const std::optional<QString> &transcript, const QString &message,
                                   const QString &kind) {
        run->deliver(stop, [transcript, message, kind](DictationWorkflow *workflow) {
            const QPointer<DictationWorkflow> guard(workflow);
            if (transcript && workflow->onUnrewrittenTranscript) {
                const OutputCallback keep = workflow->onUnrewrittenTranscript;
                keep(*transcript);
            }
            if (guard)
                workflow->setPhase(WorkflowPhase::error(message, kind));
        });
    };

    try {
        const Clock::time_point requestStart = Clock::now();
        const QString transcript = recipe.transcriptionBackend == TranscriptionBackend::local
            ? run->services.transcribeLocally(
                run->audioPath, recipe.localLanguage, recipe.localModelName, stop)
            : run->services.transcribe(run->audioPath, run->transcriberTerms, recipe.remoteLanguage, stop);
        // The OpenAI upload runs to its end even after stop(); its text is then of no use.
        if (stop.stop_requested())
            return;
        const Clock::time_point arrival = Clock::now();

        const QString cleaned = TranscriptionQualityService::cleanedTranscript(transcript);
        if (TranscriptionQualityService::isLikelyArtifact(cleaned, run->duration)) {
            run->deliver(stop, [run](DictationWorkflow *workflow) {
                if (run->recipe.logsTimings)
                    qCInfo(transcriptionLog, "Transcription rejected short artifact after %lld ms",
                        millisecondsSince(run->processingStart));
                workflow->setPhase(WorkflowPhase::error(noRecordingDetected, QStringLiteral("artifact")));
            });
            return;
        }

        if (!recipe.rewrite) {
            run->deliver(stop, [run, cleaned, arrival, requestStart, publish](DictationWorkflow *workflow) {
                if (run->recipe.logsTimings)
                    qCInfo(transcriptionLog, "Transcription ready in %lld ms (request %lld ms)",
                        millisecondsSince(run->processingStart, arrival),
                        millisecondsSince(requestStart, arrival));
                publish(workflow, cleaned);
            });
            return;
        }

        const Rewrite &rewrite = *recipe.rewrite;
        if (stop.stop_requested())
            return;
        run->deliver(stop, [stepText = rewrite.step.stepText](DictationWorkflow *workflow) {
            workflow->setPhase(WorkflowPhase::running(stepText));
        });
        unrewritten = cleaned;
        const QString answer = TranscriptionQualityService::cleanedTranscript(recipe.llmBackend.isOllama()
                ? run->services.completeOllama(cleaned, rewrite.step.systemPrompt,
                    recipe.llmBackend.ollamaModel(), rewrite.step.temperature, stop)
                : run->services.completeOpenAI(
                    cleaned, rewrite.step.systemPrompt, rewrite.openAIModel, rewrite.step.temperature, stop));

        if (rewrite.honoursNoRecordingToken && answer == noRecordingToken) {
            run->deliver(stop, [](DictationWorkflow *workflow) {
                workflow->setPhase(WorkflowPhase::error(noRecordingDetected, QStringLiteral("noRecording")));
            });
        } else if (answer.isEmpty()) {
            reportFailure(unrewritten, emptyRewriteMessage(), QStringLiteral("emptyRewrite"));
        } else {
            run->deliver(stop, [answer, publish](DictationWorkflow *workflow) { publish(workflow, answer); });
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
        reportFailure(unrewritten, errorDescription(error), workflowErrorKind(error));
    }
}
