#pragma once

#include "Core/Task.h"
#include "Features/Workflows/Model/Workflow.h"
#include "Services/AudioRecorder.h"
#include "Services/LLMBackend.h"
#include "Services/RewriteSteps.h"
#include "Services/ServiceCalls.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

/// The one way all six workflows turn a recording into a text: stop the recorder, transcribe the
/// file on the chosen backend, clean the transcript and reject recogniser artifacts, optionally
/// have a language model rewrite it, and report the result through the phase and `onOutput`.
///
/// Lives on the main thread. The processing runs on a worker thread; every phase it sets and its
/// output come back to the main thread in order, and are dropped when the run was cancelled by
/// `stop()` or `reset()` in the meantime, or when the workflow is gone. The recording file is
/// deleted as soon as the processing ends, a cancelled one included, unless a transcription that
/// may succeed another time failed: then `onRecordingKept` receives it, and when that failure is
/// dropped on its way, the file is deleted all the same. A recording handed in by
/// processRecording() is never deleted here. A stop during the rewrite hands the transcript to
/// `onUnrewrittenTranscript`, as a failed rewrite does. A recording that the input's loss cut short
/// is not processed: it goes to `onRecordingKept` with its reason, and the run ends in its error
/// at once, also before the owner's stop; one whose file could not be finished ends the run with
/// the recorder's reason.
class DictationWorkflow : public Workflow {
    Q_OBJECT
    Q_PROPERTY(AudioRecorder *recorder READ recorderObject CONSTANT)

public:
    /// Recordings shorter than this are dropped as accidental key presses.
    static constexpr double minimumRecordingSeconds = 0.3;
    /// Custom terms are offered to the OpenAI transcriber only from this length on: very short
    /// recordings make the model echo its prompt.
    static constexpr double customTermsMinimumSeconds = 0.9;

    ~DictationWorkflow() override;

    WorkflowType type() const override { return m_recipe.type; }
    bool isRecording() const override;
    float audioLevel() const override;

    /// The workflow's own recorder; the owner starts it, the workflow stops, reads and discards it.
    AudioRecorder &recorder() const { return *m_recorder; }
    AudioRecorder *recorderObject() const { return m_recorder.get(); }

    void stop() override;
    void reset() override;
    /// Processes a recording made earlier (one kept after a failed transcription) as if this
    /// workflow had just recorded it. The file stays the caller's, whatever the outcome: a run
    /// that is stopped must not take the only copy of what was said with it.
    void processRecording(const KeptRecording &recording);

    /// Milliseconds for the log: the elapsed time rounded to the nearest whole millisecond,
    /// halves away from zero.
    static long long roundedMilliseconds(std::chrono::nanoseconds elapsed);

protected:
    /// The second language-model step of the rewriting workflows.
    struct Rewrite {
        RewriteStep step;
        RewriteModel openAIModel = RewriteModel::standard;
        /// Whether the answer "KEINE_AUFNAHME_ERKANNT" means that nothing usable was said.
        bool honoursNoRecordingToken = false;
    };

    /// What sets one workflow apart from the others.
    struct Recipe {
        WorkflowType type = WorkflowType::transcription;
        QString transcribingStepText;
        /// The custom terms that may be offered to the OpenAI transcriber.
        QStringList customTerms;
        /// Language hint for the OpenAI transcriber; none lets it detect the language.
        std::optional<QString> remoteLanguage;
        /// Language code for the on-device service.
        QString localLanguage;
        TranscriptionBackend transcriptionBackend = TranscriptionBackend::remote;
        QString localModelName;
        LLMBackend llmBackend;
        std::optional<Rewrite> rewrite;
        /// Whether the timing lines of the "Transcription" log are written.
        bool logsTimings = false;
    };

    /// The recipe of a rewriting workflow: "Wird transkribiert ..." on either backend, no log.
    static Recipe rewritingRecipe(WorkflowType type, Rewrite rewrite, QStringList customTerms,
        std::optional<QString> remoteLanguage, QString localLanguage, LLMBackend llmBackend,
        TranscriptionBackend transcriptionBackend, QString localModelName);

    DictationWorkflow(
        Recipe recipe, std::unique_ptr<AudioRecorder> recorder, ServiceCalls services, QObject *parent);

private:
    struct Run;

    /// After the recorder's stop: processes a complete recording, keeps one the input's loss cut
    /// short, and ends the run on anything else.
    void finishRecording();
    void keepCutShortRecording(const QString &reason);
    void process();
    void startProcessing(const KeptRecording &recording, bool ownsRecording);
    static void runProcessing(const std::shared_ptr<const Run> &run, std::stop_token stop);

    const Recipe m_recipe;
    const ServiceCalls m_services;
    std::unique_ptr<AudioRecorder> m_recorder;
    BackgroundTask m_processingTask;
    /// The transcript the language model is rewriting now; none outside the rewrite step.
    std::optional<QString> m_transcriptInRewrite;
};
