#include "App/WorkflowOrchestrator.h"

#include "App/OllamaStatus.h"
#include "App/PopoverState.h"
#include "App/SettingsGroups.h"
#include "App/StoredAPIKey.h"
#include "Core/Logging.h"
#include "Platform/Scheduler.h"
#include "Services/LocalTranscriptionService.h"
#include "Services/PasteService.h"
#include "Services/TranscriptionError.h"
#include "Services/TranscriptionHistoryService.h"
#include "Services/TranscriptionQualityService.h"

#include <QFile>

#include <algorithm>
#include <chrono>
#include <cmath>

using namespace std::chrono_literals;

namespace {

const QString recordingStep = QStringLiteral("Aufnahme läuft ...");
constexpr double menuBarStatusResetDelay = 1.6;
constexpr double workflowCleanupDelay = 1.05;

std::chrono::milliseconds toDelay(double seconds)
{
    return std::chrono::milliseconds(std::llround(seconds * 1000.0));
}

const char *boolText(bool value)
{
    return value ? "true" : "false";
}

} // namespace

WorkflowOrchestrator::WorkflowOrchestrator(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
{
    // A paste refused for lack of the permission shows as an error of the run it belonged to.
    connect(&m_dependencies.paste, &PasteService::permissionChecked, this, [this](bool trusted) {
        if (!trusted)
            setMenuBarStatus(MenuBarStatus::error(
                m_activeWorkflow ? std::optional(m_activeWorkflow->type()) : std::nullopt));
    });
    connect(&m_dependencies.apiKey, &StoredAPIKey::changed, this, &WorkflowOrchestrator::keyBecameAvailable);
    connect(&m_dependencies.apiKey, &StoredAPIKey::saved, this, &WorkflowOrchestrator::keyBecameAvailable);
}

bool WorkflowOrchestrator::isRunning() const
{
    const auto atWork = [](const QPointer<Workflow> &workflow) {
        return workflow && (workflow->isRecording() || workflow->phase().isRunning());
    };
    return atWork(m_activeWorkflow)
        || std::any_of(m_retiredWorkflows.begin(), m_retiredWorkflows.end(), atWork);
}

void WorkflowOrchestrator::setMenuBarStatus(const MenuBarStatus &status)
{
    if (m_menuBarStatus == status)
        return;
    m_menuBarStatus = status;
    emit menuBarStatusChanged(status);
}

// MARK: availability and start

WorkflowOrchestrator::StartRefusal WorkflowOrchestrator::localModelRefusal(const QString &modelName)
{
    if (LocalTranscriptionService::isModelInstalled(modelName))
        return {};
    const QString name = LocalTranscriptionService::normalizedModelName(modelName);
    if (LocalTranscriptionService::isModelDamaged(name))
        return { localModelDamagedText(),
            std::make_exception_ptr(LocalTranscriptionError::modelDamaged(name)) };
    return { localModelMissingText(),
        std::make_exception_ptr(LocalTranscriptionError::modelMissing(
            LocalTranscriptionService::modelsDirectory() + QLatin1Char('/') + name)) };
}

WorkflowOrchestrator::StartRefusal WorkflowOrchestrator::startRefusal(WorkflowType type) const
{
    const AppSettings &app = m_dependencies.settings.app();
    const auto modelProblem = [this] { return localModelRefusal(m_dependencies.settings.localModelName()); };
    if (type == WorkflowType::localTranscription)
        return modelProblem();
    if (!app.secureLocalModeEnabled) {
        const StoredAPIKey &key = m_dependencies.apiKey;
        if (key.isStored())
            return {};
        const QString title = StoredAPIKey::problemTitle(key.state());
        if (title.isEmpty())
            return { TranscriptionError::notConfigured().description() };
        const QString detail = StoredAPIKey::problemDetail(key.state());
        return { detail.isEmpty() ? title : title + QLatin1Char(' ') + detail };
    }
    if (type == WorkflowType::transcription)
        return modelProblem();
    if (!app.localLLMEnabled)
        return { localLLMMissingText() };
    return modelProblem();
}

WorkflowSetup WorkflowOrchestrator::setupFor(WorkflowType type) const
{
    // Copied now: later settings changes do not reach a running workflow.
    const SettingsGroups &settings = m_dependencies.settings;
    const bool local = settings.app().secureLocalModeEnabled;
    return {
        .textImprovementSettings = settings.textImprovement(),
        .dampfAblassenSettings = settings.dampfAblassen(),
        .emojiTextSettings = settings.emojiText(),
        .summarizeSettings = settings.summarize(),
        .translateSettings = settings.translate(),
        .customTerms = settings.textImprovement().customTerms,
        .language = settings.transcription().language,
        .localModelName = settings.localModelName(),
        .transcriptionBackend = local || type == WorkflowType::localTranscription
            ? TranscriptionBackend::local
            : TranscriptionBackend::remote,
        .llmBackend = local && settings.app().localLLMEnabled
            ? LLMBackend::ollama(m_dependencies.ollama.resolvedModel())
            : LLMBackend::openAI(),
    };
}

void WorkflowOrchestrator::startWorkflow(WorkflowType type, WorkflowLaunchSource source)
{
    start(type, source, std::nullopt);
}

void WorkflowOrchestrator::start(
    WorkflowType type, WorkflowLaunchSource source, std::optional<KeptRecording> recording)
{
    PopoverState &popover = m_dependencies.popover;
    const AppSettings &app = m_dependencies.settings.app();
    const bool available = isWorkflowAvailable(type);
    qCInfo(dictaneLog, "startWorkflow type=%s source=%s available=%s localMode=%s localLLM=%s",
        qUtf8Printable(rawValue(type)),
        source == WorkflowLaunchSource::manual ? "manual" : "hotkeyBackground", boolText(available),
        boolText(app.secureLocalModeEnabled), boolText(app.localLLMEnabled));
    if (!available) {
        qCInfo(dictaneLog, "startWorkflow BLOCKED \u2014 workflow not available");
        if (source == WorkflowLaunchSource::manual)
            popover.setPage(PopoverPage::settings);
        return;
    }

    // A run past its recording goes on processing and delivers its result into the history;
    // paid work is not thrown away for a new dictation. Escape reaches only the active run, so
    // nothing cancels it any more; "Beenden" gives it up. One that records is stopped, and
    // processes what it heard; any other is ended. It is still the active one while it stops, so
    // its phases reach the handler.
    if (m_activeWorkflow && (m_activeWorkflow->isRecording() || !m_activeWorkflow->phase().isRunning()))
        m_activeWorkflow->stop();
    cancelDelayedCheck(m_menuBarStatusResetTask);
    cancelDelayedCheck(m_workflowCleanupTask);

    m_activeLaunchSource = source;
    m_activePasteTarget = source == WorkflowLaunchSource::hotkeyBackground
        ? m_dependencies.paste.captureCurrentFrontmostApp()
        : popover.lastPasteTarget();

    std::unique_ptr<Workflow> made = m_dependencies.workflows->make(type, setupFor(type));
    Workflow *workflow = made.release();
    workflow->setParent(this);
    configureWorkflowHandlers(workflow);
    setActiveWorkflow(workflow);

    if (recording) {
        // The run sends it without owning it: cancelled, it comes back (followSentRecording()).
        // Until then it offers no other try.
        if (m_keptRecording && m_keptRecording->path == recording->path) {
            m_sentRecordings.push_back({ .recording = *m_keptRecording, .type = type, .run = workflow });
            m_keptRecording.reset();
            m_keptRecordingRun = nullptr;
            emit keptRecordingChanged();
        }
        m_dependencies.workflows->processRecording(*workflow, *recording);
    } else {
        const std::optional<QString> recorderError = m_dependencies.workflows->startRecording(*workflow);
        workflow->setPhase(WorkflowPhase::running(recordingStep));
        if (recorderError)
            workflow->setPhase(WorkflowPhase::error(*recorderError, QStringLiteral("recorder")));
    }

    popover.setPage(source == WorkflowLaunchSource::manual ? PopoverPage::workflow : PopoverPage::main);
}

void WorkflowOrchestrator::retryActiveWorkflow()
{
    if (!m_activeWorkflow)
        return;
    // The old run's reset would report idle and drop the run from the views and hotkeys; a new
    // start keeps all of them on the new run. A recording that waits for a key would fail the same
    // way: the new run records anew, and the recording keeps waiting.
    std::optional<KeptRecording> recording;
    if (m_keptRecording && m_keptRecordingRun == m_activeWorkflow && !keptRecordingWaitsForKey())
        recording = m_keptRecording;
    start(m_activeWorkflow->type(), WorkflowLaunchSource::manual, recording);
}

void WorkflowOrchestrator::retryKeptRecording(WorkflowLaunchSource source)
{
    if (m_keptRecording && !keptRecordingWaitsForKey())
        start(m_keptRecordingType, source, m_keptRecording);
}

const WorkflowOrchestrator::SentRecording *WorkflowOrchestrator::recordingBeingSent() const
{
    if (m_keptRecording)
        return nullptr;
    const auto it = std::find_if(m_sentRecordings.begin(), m_sentRecordings.end(),
        [](const SentRecording &sent) { return !sent.superseded && !sent.transcribed; });
    return it == m_sentRecordings.end() ? nullptr : &*it;
}

WorkflowType WorkflowOrchestrator::keptRecordingType() const
{
    const SentRecording *sent = recordingBeingSent();
    return sent ? sent->type : m_keptRecordingType;
}

QString WorkflowOrchestrator::keptRecordingReason() const
{
    if (m_keptRecording)
        return m_keptRecording->reason;
    const SentRecording *sent = recordingBeingSent();
    return sent ? sent->recording.reason : QString();
}

void WorkflowOrchestrator::keepRecording(Workflow *workflow, const KeptRecording &recording)
{
    // Back from a run that sent it again; any other still being sent is older than this failure.
    std::erase_if(
        m_sentRecordings, [&](const SentRecording &sent) { return sent.recording.path == recording.path; });
    for (SentRecording &sent : m_sentRecordings)
        sent.superseded = true;
    if (m_keptRecording && m_keptRecording->path != recording.path)
        QFile::remove(m_keptRecording->path);
    m_keptRecording = recording;
    m_keptRecordingType = workflow->type();
    m_keptRecordingRun = workflow;
    m_keptRecordingWaitsForKey = recording.needsNewKey;
    emit keptRecordingChanged();
}

void WorkflowOrchestrator::followSentRecording(const WorkflowPhase &phase, Workflow *workflow)
{
    if (phase.isRunning())
        return;
    const auto it = std::find_if(m_sentRecordings.begin(), m_sentRecordings.end(),
        [&](const SentRecording &sent) { return sent.run == workflow; });
    if (it == m_sentRecordings.end())
        return;
    const SentRecording sent = std::move(*it);
    m_sentRecordings.erase(it);
    if (phase.isIdle() && !sent.superseded && !sent.transcribed && !m_keptRecording) {
        // Cancelling the try cancels only the try.
        m_keptRecording = sent.recording;
        m_keptRecordingType = sent.type;
        m_keptRecordingRun = nullptr;
        m_keptRecordingWaitsForKey = false;
        emit keptRecordingChanged();
        return;
    }
    QFile::remove(sent.recording.path);
    // Its card, which said that it was being sent, goes.
    emit keptRecordingChanged();
}

void WorkflowOrchestrator::keyBecameAvailable()
{
    if (!keptRecordingWaitsForKey() || !m_dependencies.apiKey.isStored())
        return;
    m_keptRecordingWaitsForKey = false;
    emit keptRecordingChanged();
}

void WorkflowOrchestrator::discardKeptRecording()
{
    if (!m_keptRecording)
        return;
    QFile::remove(m_keptRecording->path);
    m_keptRecording.reset();
    m_keptRecordingRun = nullptr;
    m_keptRecordingWaitsForKey = false;
    emit keptRecordingChanged();
}

// MARK: phases and output

void WorkflowOrchestrator::configureWorkflowHandlers(Workflow *workflow)
{
    QPointer<WorkflowOrchestrator> self(this);
    QPointer<Workflow> weakWorkflow(workflow);
    workflow->onOutput = [self, weakWorkflow](const QString &text) {
        if (self && weakWorkflow)
            self->handleWorkflowOutput(text, weakWorkflow.data());
    };
    workflow->onPhaseChange = [self, weakWorkflow](const WorkflowPhase &phase) {
        if (self && weakWorkflow)
            self->handleWorkflowPhaseChange(phase, weakWorkflow.data());
    };
    workflow->onUnrewrittenTranscript = [self, weakWorkflow](const QString &transcript) {
        // The rewrite failed; what was said is kept as a plain transcription.
        if (!self)
            return;
        self->m_dependencies.history.add(transcript, WorkflowType::transcription);
        self->m_unrewrittenRun = weakWorkflow;
        // A kept recording that has been transcribed must not be sent, and paid for, again.
        const bool wasBeingSent = self->keptRecordingBeingSent();
        for (SentRecording &sent : self->m_sentRecordings) {
            if (sent.run == weakWorkflow)
                sent.transcribed = true;
        }
        if (wasBeingSent != self->keptRecordingBeingSent())
            emit self->keptRecordingChanged();
    };
    workflow->onRecordingKept = [self, weakWorkflow](const KeptRecording &recording) {
        if (self && weakWorkflow)
            self->keepRecording(weakWorkflow.data(), recording);
        else
            QFile::remove(recording.path);
    };
}

void WorkflowOrchestrator::handleWorkflowPhaseChange(const WorkflowPhase &phase, Workflow *workflow)
{
    // Also for a replaced run: the recording it sends must not outlive it.
    followSentRecording(phase, workflow);
    if (m_activeWorkflow != workflow) {
        // A late phase of a replaced run: ignored, but the object goes once it runs no more.
        releaseFinishedWorkflows();
        return;
    }
    cancelDelayedCheck(m_menuBarStatusResetTask);
    const WorkflowType type = workflow->type();
    switch (phase.kind()) {
    case WorkflowPhase::Kind::running:
        setMenuBarStatus(
            workflow->isRecording() ? MenuBarStatus::recording(type) : MenuBarStatus::processing(type));
        break;
    case WorkflowPhase::Kind::done:
        setMenuBarStatus(MenuBarStatus::success(type));
        break;
    case WorkflowPhase::Kind::error:
        // The kind only: the message can quote a server, and OpenAI quotes part of a wrong key.
        qCCritical(dictaneLog, "WORKFLOW ERROR type=%s kind=%s", qUtf8Printable(rawValue(type)),
            phase.errorKind().isEmpty() ? "unknown" : qUtf8Printable(phase.errorKind()));
        setMenuBarStatus(MenuBarStatus::error(type));
        if (m_activeLaunchSource == WorkflowLaunchSource::hotkeyBackground) {
            // Nobody looks at a background run's error page: drop it, the icon shows the error.
            clearActiveWorkflow();
            m_dependencies.popover.setPage(PopoverPage::main);
        }
        scheduleMenuBarStatusReset(menuBarStatusResetDelay);
        emit activeWorkflowFailed(workflow, phase.text(), m_keptRecording && m_keptRecordingRun == workflow,
            m_unrewrittenRun && m_unrewrittenRun == workflow);
        break;
    case WorkflowPhase::Kind::idle:
        clearActiveWorkflow();
        setMenuBarStatus(MenuBarStatus::idle());
        break;
    }
}

void WorkflowOrchestrator::handleWorkflowOutput(const QString &text, Workflow *workflow)
{
    const bool current = m_activeWorkflow == workflow;
    qCInfo(dictaneLog, "OUTPUT type=%s len=%d current=%s", qUtf8Printable(rawValue(workflow->type())),
        TranscriptionQualityService::characterCount(text), boolText(current));
    m_dependencies.history.add(text, workflow->type());
    // The result of a replaced run stays in the history only: the user has moved on, and the
    // clipboard may be carrying the new run's paste right now.
    if (!current)
        return;
    PopoverState &popover = m_dependencies.popover;
    // Known before the popover closes for the paste, so that it says the result as it closes.
    setActiveResultBeingPasted(m_dependencies.paste.pasteWillBeSent(m_activePasteTarget));
    m_dependencies.paste.pasteAtCursor(text, m_activePasteTarget, popover.isShown(),
        [self = QPointer<WorkflowOrchestrator>(this), run = QPointer<Workflow>(workflow)](bool pasted) {
            if (self && run && self->m_activeWorkflow == run) {
                self->setActiveResultPasted(pasted);
                self->setActiveResultBeingPasted(false);
                emit self->activeResultDelivered(pasted);
            }
        });
    if (m_activeLaunchSource == WorkflowLaunchSource::hotkeyBackground)
        popover.setPage(PopoverPage::main);
    scheduleWorkflowCleanup(workflowCleanupDelay);
}

void WorkflowOrchestrator::setActiveWorkflow(Workflow *workflow)
{
    if (m_activeWorkflow == workflow)
        return;
    if (m_activeWorkflow)
        m_retiredWorkflows.push_back(m_activeWorkflow);
    m_activeWorkflow = workflow;
    setActiveResultPasted(false);
    setActiveResultBeingPasted(false);
    emit activeWorkflowChanged();
    releaseFinishedWorkflows();
}

void WorkflowOrchestrator::setActiveResultPasted(bool pasted)
{
    if (m_activeResultPasted == pasted)
        return;
    m_activeResultPasted = pasted;
    emit activeResultPastedChanged();
}

void WorkflowOrchestrator::setActiveResultBeingPasted(bool beingPasted)
{
    if (m_activeResultBeingPasted == beingPasted)
        return;
    m_activeResultBeingPasted = beingPasted;
    emit activeResultBeingPastedChanged();
}

void WorkflowOrchestrator::clearActiveWorkflow()
{
    setActiveWorkflow(nullptr);
    m_activePasteTarget.reset();
}

void WorkflowOrchestrator::releaseFinishedWorkflows()
{
    // A replaced workflow keeps processing its recording and still delivers its result, so it
    // goes only once it runs no more; deleted later, as it may be reporting a phase right now.
    std::erase_if(m_retiredWorkflows, [](const QPointer<Workflow> &workflow) {
        if (workflow && workflow->phase().isRunning())
            return false;
        if (workflow)
            workflow->deleteLater();
        return true;
    });
}

// MARK: delayed tasks

void WorkflowOrchestrator::scheduleDelayedCheck(
    DelayedCheck &delayed, double seconds, std::function<void()> check)
{
    delayed.check = std::move(check);
    delayed.task = m_dependencies.scheduler.schedule(toDelay(seconds), this, delayed.check);
}

void WorkflowOrchestrator::cancelDelayedCheck(DelayedCheck &delayed)
{
    if (!delayed.task.isPending())
        return;
    delayed.task.cancel();
    // Cancelling only cuts the wait short: the task's own checks decide, at once but after the
    // work under way.
    delayed.task = m_dependencies.scheduler.schedule(0ms, this, delayed.check);
}

void WorkflowOrchestrator::scheduleMenuBarStatusReset(double seconds)
{
    scheduleDelayedCheck(m_menuBarStatusResetTask, seconds, [this] {
        if (!m_activeWorkflow || m_activeWorkflow->phase().isIdle())
            setMenuBarStatus(MenuBarStatus::idle());
    });
}

void WorkflowOrchestrator::scheduleWorkflowCleanup(double seconds)
{
    if (!m_activeWorkflow)
        return;
    QPointer<Workflow> remembered = m_activeWorkflow;
    cancelDelayedCheck(m_workflowCleanupTask);
    scheduleDelayedCheck(m_workflowCleanupTask, seconds, [this, remembered] {
        // Only the run it was made for: a newer run or none leaves it without effect.
        if (!remembered || m_activeWorkflow != remembered)
            return;
        remembered->reset();
        clearActiveWorkflow();
        m_activeLaunchSource = WorkflowLaunchSource::manual;
        if (!m_dependencies.popover.isShown())
            m_dependencies.popover.setPage(PopoverPage::main);
        setMenuBarStatus(MenuBarStatus::idle());
    });
}

// MARK: giving up

void WorkflowOrchestrator::cancelActiveWorkflow()
{
    const QPointer<Workflow> workflow = m_activeWorkflow;
    if (!workflow)
        return;
    if (workflow->isRecording()) {
        // A key labelled "cancel" sends nothing anywhere: the recording is deleted at once.
        giveUpActiveRun();
    } else {
        stopKeepingTheTranscript(workflow);
    }
    PopoverState &popover = m_dependencies.popover;
    if (popover.page() == PopoverPage::workflow)
        popover.setPage(PopoverPage::main);
}

void WorkflowOrchestrator::stopKeepingTheTranscript(const QPointer<Workflow> &workflow)
{
    const bool wasProcessing = workflow->phase().isRunning();
    workflow->stop();
    if (wasProcessing && workflow && m_unrewrittenRun == workflow)
        emit cancelledRewriteKeptTranscript(workflow);
}

void WorkflowOrchestrator::giveUpActiveRun()
{
    if (m_activeWorkflow)
        m_activeWorkflow->reset();
    clearActiveWorkflow();
    m_activeLaunchSource = WorkflowLaunchSource::manual;
    cancelDelayedCheck(m_menuBarStatusResetTask);
    cancelDelayedCheck(m_workflowCleanupTask);
    setMenuBarStatus(MenuBarStatus::idle());
}

void WorkflowOrchestrator::resetCurrentWorkflow()
{
    // Leaving the run's page gives the run up, but a transcription that waits for its rewrite is
    // finished and paid for: it is kept as Escape keeps it.
    const QPointer<Workflow> workflow = m_activeWorkflow;
    if (workflow && !workflow->isRecording() && workflow->phase().isRunning())
        stopKeepingTheTranscript(workflow);
    giveUpActiveRun();
    m_dependencies.popover.setPage(PopoverPage::main);
}

void WorkflowOrchestrator::giveUpAllRuns()
{
    giveUpActiveRun();
    m_dependencies.popover.setPage(PopoverPage::main);
    // Runs that were replaced may still be processing; their recordings must not outlive the
    // program either.
    for (const QPointer<Workflow> &retired : std::exchange(m_retiredWorkflows, {})) {
        if (retired)
            retired->reset();
    }
    discardKeptRecording();
}
