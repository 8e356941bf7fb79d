#pragma once

#include "Features/Workflows/Model/WorkflowPhase.h"
#include "Features/Workflows/Model/WorkflowType.h"

#include <QObject>

#include <functional>

/// A dictation's recording that is kept for another try after its transcription failed.
struct KeptRecording {
    QString path;
    /// Its length in seconds.
    double duration = 0;
    /// Why the transcription failed, in German.
    QString reason;
    /// Only another API key can cure the failure: OpenAI refused the key, or none could be read.
    bool needsNewKey = false;
};

/// The contract of the workflow objects: one object per run, observable, confined to the main
/// thread. The application state holds the running workflow as a `Workflow`, installs the two
/// callbacks, starts the recording and sets the first running phase.
class Workflow : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString type READ typeRawValue CONSTANT)
    Q_PROPERTY(int phaseKind READ phaseKind NOTIFY phaseChanged)
    Q_PROPERTY(QString phaseText READ phaseText NOTIFY phaseChanged)
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(float audioLevel READ audioLevel NOTIFY audioLevelChanged)

public:
    using OutputCallback = std::function<void(const QString &)>;
    using PhaseCallback = std::function<void(const WorkflowPhase &)>;

    explicit Workflow(QObject *parent = nullptr)
        : QObject(parent)
    { }

    /// Fixed for the object's life.
    virtual WorkflowType type() const = 0;

    WorkflowPhase phase() const { return m_phase; }
    /// Stores the phase, notifies observers when it changed, then calls onPhaseChange on every
    /// assignment, also when the phase is unchanged.
    void setPhase(const WorkflowPhase &phase);

    /// Whether the workflow's recorder is recording now.
    virtual bool isRecording() const = 0;
    /// The recorder's input level, 0 to 1.
    virtual float audioLevel() const = 0;

    /// Receives the final text when a run ends successfully; called on the main thread.
    OutputCallback onOutput;
    /// Receives every phase assignment; called on the main thread.
    PhaseCallback onPhaseChange;
    /// Receives the cleaned transcript of a run whose rewrite failed, just before its error phase,
    /// or was stopped, just before its idle phase, so that what the user said is not lost (a
    /// reset gives the run up without it); main thread.
    OutputCallback onUnrewrittenTranscript;
    /// Receives the recording of a run whose transcription failed for a reason that trying again
    /// may cure (no network, a time-out, an overloaded server, a refused or missing key once
    /// another is stored), or whose recording the loss of the input cut short, just before its
    /// error phase. The file is then no longer the run's: the receiver deletes it. Main thread.
    std::function<void(const KeptRecording &)> onRecordingKept;

    /// Ends a running recording and lets the workflow process it, or cancels the processing
    /// under way.
    Q_INVOKABLE virtual void stop() = 0;
    /// Cancels any processing, discards the recording and returns the phase to idle.
    Q_INVOKABLE virtual void reset() = 0;

    QString typeRawValue() const { return rawValue(type()); }
    int phaseKind() const { return static_cast<int>(m_phase.kind()); }
    QString phaseText() const { return m_phase.text(); }

signals:
    void phaseChanged();
    void isRecordingChanged();
    void audioLevelChanged();

private:
    WorkflowPhase m_phase;
};
