#pragma once

#include "App/MenuBarStatus.h"
#include "App/WorkflowLauncher.h"
#include "Features/Workflows/Model/Workflow.h"
#include "Platform/ScheduledTask.h"
#include "Services/PasteTarget.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class OllamaStatus;
class PasteService;
class PopoverState;
class Scheduler;
class SettingsGroups;
class StoredAPIKey;
class TranscriptionHistoryService;

/// Runs the dictations: whether a workflow may start, the workflow built with the settings of its
/// start, its recording, its phases mirrored into the tray status, its result into the history
/// and the paste, and the clean-up after a finished, failed or abandoned run. At most one run is
/// active; a replaced run that is past its recording goes on and delivers into the history only.
/// The recording of the latest run whose transcription failed for a reason that trying again may
/// cure is kept, for "Nochmal versuchen", until it is transcribed, dropped or the program ends (a
/// try that is cancelled before its transcription leaves it kept); one whose key was refused or
/// missing waits until a key has been stored.
/// Main thread only; late phases and results are told apart by the identity of the workflow.
class WorkflowOrchestrator : public QObject {
    Q_OBJECT

public:
    /// What the runs use; every reference must outlive the orchestrator.
    struct Dependencies {
        std::shared_ptr<WorkflowLauncher> workflows;
        Scheduler &scheduler;
        TranscriptionHistoryService &history;
        PasteService &paste;
        PopoverState &popover;
        const SettingsGroups &settings;
        /// Whether a key is stored; answered from memory, never from the key store.
        const StoredAPIKey &apiKey;
        /// The Ollama model of the rewriting workflows in secure local mode.
        const OllamaStatus &ollama;
    };

    explicit WorkflowOrchestrator(Dependencies dependencies, QObject *parent = nullptr);

    /// The running or last finished run; none when the slot is empty.
    Workflow *activeWorkflow() const { return m_activeWorkflow; }
    /// Whether the active run's result reached the cursor; false while the paste is under way
    /// and when the text only stayed on the clipboard.
    bool activeResultPasted() const { return m_activeResultPasted; }
    /// Control+V for the active run's result is on its way: true from the moment the result
    /// arrives (before the popover closes for the paste) until the paste is done or given up.
    bool activeResultBeingPasted() const { return m_activeResultBeingPasted; }
    /// A run records or processes: the active one, or a replaced one still at work.
    bool isRunning() const;
    MenuBarStatus menuBarStatus() const { return m_menuBarStatus; }
    /// Notifies after storing a different value; an equal value does nothing.
    void setMenuBarStatus(const MenuBarStatus &status);

    /// What keeps a workflow from starting.
    struct StartRefusal {
        /// Why, in German (what its row's subtitle says, or what keeps the key from the
        /// program); empty when it can start.
        QString reason;
        /// The error behind the reason where there is one: the local model's, missing or damaged.
        std::exception_ptr cause;
    };

    /// Whether the settings, the key and the on-device model let the workflow start.
    bool isWorkflowAvailable(WorkflowType type) const { return unavailableReason(type).isEmpty(); }
    StartRefusal startRefusal(WorkflowType type) const;
    QString unavailableReason(WorkflowType type) const { return startRefusal(type).reason; }
    /// Why a run in secure local mode cannot start, as the rows say it.
    static QString localModelMissingText()
    {
        return QStringLiteral("Lokales Sprachmodell fehlt. Bitte installieren.");
    }
    static QString localModelDamagedText()
    {
        return QStringLiteral("Lokales Sprachmodell ist beschädigt. Bitte neu installieren.");
    }
    /// What keeps the local model of that name from transcribing, as the rows say it: missing or
    /// damaged; empty when it is installed.
    static QString localModelProblem(const QString &modelName) { return localModelRefusal(modelName).reason; }
    /// The same with the model's error: modelMissing or modelDamaged.
    static StartRefusal localModelRefusal(const QString &modelName);
    static QString localLLMMissingText() { return QStringLiteral("Lokales Sprachmodell nötig (Ollama)."); }
    /// Starts a run, or refuses it (a start from the popover then shows the settings page).
    void startWorkflow(WorkflowType type, WorkflowLaunchSource source);
    /// Starts the active run's type afresh, as a start from the popover: it transcribes the run's
    /// kept recording again when there is one that may be sent now, else records anew. Nothing
    /// without an active run.
    void retryActiveWorkflow();
    /// Whether a recording waits for another try.
    bool hasKeptRecording() const { return m_keptRecording.has_value(); }
    /// Whether, without one waiting, the kept recording is being sent again: a run of it is still
    /// under way, active or replaced by a newer dictation.
    bool keptRecordingBeingSent() const { return recordingBeingSent() != nullptr; }
    /// The workflow type of the run whose recording is kept or being sent again; only meaningful
    /// with one.
    WorkflowType keptRecordingType() const;
    /// Why the kept recording's transcription failed, in German; empty without one.
    QString keptRecordingReason() const;
    /// The kept recording failed for want of a usable key and no key has been stored since:
    /// sending it now would fail the same way.
    bool keptRecordingWaitsForKey() const { return m_keptRecording && m_keptRecordingWaitsForKey; }
    /// Transcribes the kept recording again in a run of its workflow, started as from `source`:
    /// from the popover on the workflow page, its result pasted where the popover was opened
    /// from; as a hotkey start in the background, its result pasted into the window in front.
    /// Nothing without one, or while it waits for a key.
    void retryKeptRecording(WorkflowLaunchSource source);
    /// Deletes the kept recording; nothing without one.
    void discardKeptRecording();
    /// Escape: a recording is discarded (nothing is sent or kept), processing under way is
    /// cancelled (the transcript of a rewrite under way goes into the history, a kept recording
    /// that was being sent again waits for another try again unless its transcription is in the
    /// history by then), a finished run is closed. The tray goes idle and the popover leaves the
    /// run's page.
    void cancelActiveWorkflow();
    /// Gives up the active run (the transcript of a rewrite under way is kept, as by Escape); the
    /// tray goes idle and the popover back to its main page.
    void resetCurrentWorkflow();
    /// Gives up the active run and every replaced one that is still processing, so that no
    /// recording outlives the program.
    void giveUpAllRuns();

signals:
    void activeWorkflowChanged();
    void activeResultPastedChanged();
    void activeResultBeingPastedChanged();
    /// The active run's result was pasted at the cursor (`pasted`), or only stays on the clipboard.
    void activeResultDelivered(bool pasted);
    void menuBarStatusChanged(const MenuBarStatus &status);
    /// The active run ended in its error phase; `recordingKept`: its recording waits for another
    /// try; `transcriptInHistory`: its rewrite failed and the plain transcription went into the
    /// history.
    void activeWorkflowFailed(
        Workflow *workflow, const QString &message, bool recordingKept, bool transcriptInHistory);
    /// A recording began or stopped waiting for another try, or being sent again, or its key
    /// became available.
    void keptRecordingChanged();
    /// The active run was cancelled during its rewrite; its plain transcription went into the
    /// history.
    void cancelledRewriteKeptTranscript(Workflow *workflow);

private:
    /// A start; with `recording` the new run processes that recording instead of recording.
    void start(WorkflowType type, WorkflowLaunchSource source, std::optional<KeptRecording> recording);
    WorkflowSetup setupFor(WorkflowType type) const;
    /// Keeps `recording` of `workflow` for another try; an older kept recording is deleted.
    void keepRecording(Workflow *workflow, const KeptRecording &recording);
    /// A run that sends a kept recording again ended: sent, transcribed or failed for good, the
    /// recording goes; cancelled before its transcription, it waits for another try again unless a
    /// newer one has taken its place.
    void followSentRecording(const WorkflowPhase &phase, Workflow *workflow);
    /// Stops a run that is not recording; the transcript of a rewrite under way is kept and said.
    void stopKeepingTheTranscript(const QPointer<Workflow> &workflow);
    /// Ends the active run with its reset, without a word about it.
    void giveUpActiveRun();
    /// A key is stored again (saved, unlocked or read): a recording that waited for one may go.
    void keyBecameAvailable();
    void configureWorkflowHandlers(Workflow *workflow);
    void handleWorkflowPhaseChange(const WorkflowPhase &phase, Workflow *workflow);
    void handleWorkflowOutput(const QString &text, Workflow *workflow);
    void setActiveWorkflow(Workflow *workflow);
    void setActiveResultPasted(bool pasted);
    void setActiveResultBeingPasted(bool beingPasted);
    /// Empties the active slot; the paste target goes with it.
    void clearActiveWorkflow();
    /// Deletes workflows that left the slot and run no more.
    void releaseFinishedWorkflows();
    void scheduleWorkflowCleanup(double seconds);
    void scheduleMenuBarStatusReset(double seconds);
    /// A delayed task: its handle and the checks it makes when its wait ends.
    struct DelayedCheck {
        ScheduledTask task;
        std::function<void()> check;
    };
    void scheduleDelayedCheck(DelayedCheck &delayed, double seconds, std::function<void()> check);
    /// Cuts the wait short: the checks run at once, after the work under way.
    void cancelDelayedCheck(DelayedCheck &delayed);

    Dependencies m_dependencies;
    QPointer<Workflow> m_activeWorkflow;
    bool m_activeResultPasted = false;
    bool m_activeResultBeingPasted = false;
    MenuBarStatus m_menuBarStatus;
    WorkflowLaunchSource m_activeLaunchSource = WorkflowLaunchSource::manual;
    std::optional<PasteTarget> m_activePasteTarget;
    DelayedCheck m_menuBarStatusResetTask;
    DelayedCheck m_workflowCleanupTask;
    /// Workflows that left the slot but may still deliver their result.
    std::vector<QPointer<Workflow>> m_retiredWorkflows;
    std::optional<KeptRecording> m_keptRecording;
    /// The workflow type and the run the kept recording belongs to.
    WorkflowType m_keptRecordingType = WorkflowType::transcription;
    QPointer<Workflow> m_keptRecordingRun;
    bool m_keptRecordingWaitsForKey = false;
    /// A kept recording that a run is sending again. The program keeps it until that run ends.
    struct SentRecording {
        KeptRecording recording;
        WorkflowType type = WorkflowType::transcription;
        QPointer<Workflow> run;
        /// A newer failure has been kept since: this one goes whatever the run's outcome.
        bool superseded = false;
        /// Its transcription is in the history: it has done its work, and goes as well.
        bool transcribed = false;
    };
    std::vector<SentRecording> m_sentRecordings;
    /// The kept recording being sent again, while none waits for another try.
    const SentRecording *recordingBeingSent() const;
    /// The run whose failed rewrite put its plain transcription into the history.
    QPointer<Workflow> m_unrewrittenRun;
};
