#include "App/AppState.h"

#include "Services/RewriteSteps.h"
#include "Services/TextUtilities.h"

#include "Core/Logging.h"
#include "Core/Task.h"
#include "Platform/Scheduler.h"
#include "Services/AccessibilityPermissionService.h"
#include "Services/HotkeyService.h"
#include "Services/LocalTranscriptionService.h"
#include "Services/PasteService.h"
#include "Services/TranscriptionQualityService.h"
#include "Services/UpdateService.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cmath>

using namespace std::chrono_literals;

namespace {

const QString recordingStep = QStringLiteral("Aufnahme läuft ...");
const QString localLLMMissing = QStringLiteral("Lokales Sprachmodell nötig (Ollama).");
const QString importRefused = QStringLiteral("Im sicheren lokalen Modus ist der Datei-Import deaktiviert, "
                                             "weil er die Datei zur OpenAI-API hochladen würde. "
                                             "Schalte den lokalen Modus aus, um Dateien zu importieren.");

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

WorkflowType historyTypeOf(FileImportMode mode)
{
    switch (mode) {
    case FileImportMode::transcribeOnly:
        break;
    case FileImportMode::improve:
        return WorkflowType::textImprover;
    case FileImportMode::summarize:
        return WorkflowType::summarize;
    case FileImportMode::translate:
        return WorkflowType::translate;
    }
    return WorkflowType::transcription;
}

std::optional<WorkflowType> typeFromView(const QString &raw)
{
    auto type = workflowTypeFromRaw(raw);
    if (!type)
        qCWarning(dictaneLog, "unknown workflow type from a view: %s", qUtf8Printable(raw));
    return type;
}

} // namespace

AppState::AppState(Environment environment, QObject *parent)
    : QObject(parent)
    , m_environment(std::move(environment))
{
    if (!m_environment.runInBackground)
        m_environment.runInBackground
            = [](std::function<void()> work) { BackgroundTask::detached(std::move(work)); };
    // Stored without the setters' side effects: loading neither writes the file nor loads the engine.
    m_settings = new SettingsGroups(m_environment.dataFolder, this);
    // Read once here and again only when the key changes, so that no hotkey press waits for the
    // key store.
    m_apiKey = new StoredAPIKey(m_environment.runInBackground, this);
    m_localModels
        = new LocalModelState(*m_settings, m_environment.localEngine, m_environment.runInBackground, this);
    m_ollama = new OllamaStatus(*m_settings, m_environment.ollamaModels, m_environment.runInBackground, this);
    wireParts();
    m_hotkeyService = new HotkeyService(*m_environment.hotkeyGrabber, this);
    connect(m_hotkeyService, &HotkeyService::registrationsChanged, this, [this] {
        QStringList taken;
        for (WorkflowType type : m_hotkeyService->takenTypes())
            taken.append(rawValue(type));
        if (taken == m_unregisteredHotkeys)
            return;
        m_unregisteredHotkeys = taken;
        emit unregisteredHotkeysChanged();
    });
    m_historyService
        = new TranscriptionHistoryService(m_environment.dataFolder, m_environment.historyClock, this);
    m_updateService = new UpdateService(this);
    m_fileImportController = new FileImportController(m_environment.services, this);
    m_updateService->setBusyCheck([this] { return isRunningWork(); }, m_environment.scheduler);
    m_installPlaces = m_environment.installPlaces.value_or(InstallPlaces::current());
    m_installLocationService = new DictaneInstallLocationService(m_installPlaces, this);
    m_cleanupService = new DictaneCleanupService(
        m_installPlaces, m_environment.userDataPaths.value_or(UserDataPaths::current()), this);
    connect(m_cleanupService, &DictaneCleanupService::localDataRemoved, this, &AppState::reloadAPIKey);
    m_accessibility = new AccessibilityPermissionService(*m_environment.keyInjector, this);
    m_pasteService = new PasteService(*m_environment.clipboard, *m_environment.keyInjector,
        *m_environment.modifiers, *m_environment.windows, *m_accessibility, *m_environment.scheduler, this);
    connect(m_pasteService, &PasteService::dismissPopover, this, &AppState::dismissPopover);
    connect(m_pasteService, &PasteService::permissionChecked, this, &AppState::handlePermissionChecked);

    m_accessibilityPermissionGranted = m_accessibility->isTrusted(false);
    m_localModels->autoSelectFastModelIfNeeded();
    m_localModels->prewarmIfNeeded();
    wireFileImportController();
    m_ollama->refresh();
}

AppState::~AppState() = default;

bool AppState::isRunningWork() const
{
    // A recording counts too: quitting would throw away what was said so far.
    return (m_activeWorkflow && (m_activeWorkflow->isRecording() || m_activeWorkflow->phase().isRunning()))
        || m_fileImportController->phase().kind() == FileImportPhase::Kind::loading;
}

// MARK: observed values

void AppState::setPage(PopoverPage page)
{
    if (m_page == page)
        return;
    m_page = page;
    emit pageChanged();
}

void AppState::setPopoverShown(bool shown)
{
    if (m_isPopoverShown == shown)
        return;
    m_isPopoverShown = shown;
    emit isPopoverShownChanged();
}

void AppState::setMenuBarStatus(const MenuBarStatus &status)
{
    if (m_menuBarStatus == status)
        return;
    m_menuBarStatus = status;
    if (onMenuBarStatusChange)
        onMenuBarStatusChange(status);
    emit menuBarStatusChanged();
}

void AppState::setAccessibilityPermissionGranted(bool granted)
{
    if (m_accessibilityPermissionGranted == granted)
        return;
    m_accessibilityPermissionGranted = granted;
    emit accessibilityPermissionGrantedChanged();
}

QString AppState::menuBarStatusWorkflowType() const
{
    auto type = m_menuBarStatus.workflowType();
    return type ? rawValue(*type) : QString();
}

QVariant AppState::localModelDownloadProgressValue() const
{
    auto progress = localModelDownloadProgress();
    return progress ? QVariant(*progress) : QVariant();
}

QVariant AppState::localModelDownloadStatusTextValue() const
{
    auto text = localModelDownloadStatusText();
    return text ? QVariant(*text) : QVariant();
}

QVariant AppState::localModelDownloadErrorTextValue() const
{
    auto text = localModelDownloadErrorText();
    return text ? QVariant(*text) : QVariant();
}

// MARK: settings

void AppState::wireParts()
{
    connect(m_settings, &SettingsGroups::appChanged, this, &AppState::appSettingsChanged);
    connect(m_settings, &SettingsGroups::transcriptionChanged, this, &AppState::transcriptionSettingsChanged);
    connect(m_settings, &SettingsGroups::textImprovementChanged, this, &AppState::textImprovementSettingsChanged);
    connect(m_settings, &SettingsGroups::dampfAblassenChanged, this, &AppState::dampfAblassenSettingsChanged);
    connect(m_settings, &SettingsGroups::emojiTextChanged, this, &AppState::emojiTextSettingsChanged);
    connect(m_settings, &SettingsGroups::summarizeChanged, this, &AppState::summarizeSettingsChanged);
    connect(m_settings, &SettingsGroups::translateChanged, this, &AppState::translateSettingsChanged);
    connect(m_apiKey, &StoredAPIKey::changed, this, &AppState::apiKeyChanged);
    connect(m_apiKey, &StoredAPIKey::saveErrorTextChanged, this, &AppState::apiKeySaveErrorTextChanged);
    connect(m_localModels, &LocalModelState::downloadChanged, this, &AppState::localModelDownloadChanged);
    connect(m_localModels, &LocalModelState::modelsChanged, this, &AppState::localModelChanged);
    connect(m_ollama, &OllamaStatus::modelsChanged, this, &AppState::ollamaModelsChanged);
    connect(m_ollama, &OllamaStatus::reachableChanged, this, &AppState::ollamaReachableChanged);
    connect(m_ollama, &OllamaStatus::resolvedModelChanged, this, &AppState::resolvedLocalLLMModelChanged);
}

// The views see each group as a map of its JSON form; a map that does not read as the group is
// refused and the stored group stays.
#define DICTANE_GROUP_MAP(Group, name, Setter)                                                               \
    QVariantMap AppState::name##Map() const                                                                  \
    {                                                                                                        \
        return SettingsGroups::toMap(name());                                                                \
    }                                                                                                        \
    void AppState::Setter##Map(const QVariantMap &map)                                                       \
    {                                                                                                        \
        if (auto group = SettingsGroups::fromMap<Group>(map))                                                \
            Setter(*group);                                                                                  \
        else                                                                                                 \
            qCWarning(dictaneLog, "refused a settings group that does not read: %s", #name);                 \
    }

DICTANE_GROUP_MAP(AppSettings, appSettings, setAppSettings)
DICTANE_GROUP_MAP(TranscriptionSettings, transcriptionSettings, setTranscriptionSettings)
DICTANE_GROUP_MAP(TextImprovementSettings, textImprovementSettings, setTextImprovementSettings)
DICTANE_GROUP_MAP(DampfAblassenSettings, dampfAblassenSettings, setDampfAblassenSettings)
DICTANE_GROUP_MAP(EmojiTextSettings, emojiTextSettings, setEmojiTextSettings)
DICTANE_GROUP_MAP(SummarizeSettings, summarizeSettings, setSummarizeSettings)
DICTANE_GROUP_MAP(TranslateSettings, translateSettings, setTranslateSettings)

#undef DICTANE_GROUP_MAP

// MARK: names

QString AppState::displayName(WorkflowType type) const
{
    QString custom;
    switch (type) {
    case WorkflowType::transcription:
    case WorkflowType::localTranscription:
        break;
    case WorkflowType::textImprover:
        custom = m_settings->textImprovement().customName;
        break;
    case WorkflowType::dampfAblassen:
        custom = m_settings->dampfAblassen().customName;
        break;
    case WorkflowType::emojiText:
        custom = m_settings->emojiText().customName;
        break;
    case WorkflowType::summarize:
        custom = m_settings->summarize().customName;
        break;
    case WorkflowType::translate:
        custom = m_settings->translate().customName;
        break;
    }
    // Custom names lose blanks and tabs at their ends, but not line breaks.
    custom = trimmedBlanksAndTabs(custom);
    return custom.isEmpty() ? builtInName(type) : custom;
}

QString AppState::workflowSubtitle(WorkflowType type) const
{
    const bool local = m_settings->app().secureLocalModeEnabled;
    const QString arrow = QStringLiteral("\u2192");
    const QString language = germanLanguageName(m_settings->translate().targetLanguage);
    if (type == WorkflowType::localTranscription)
        return QStringLiteral("Nur lokal. Kein Server.");
    if (type == WorkflowType::transcription) {
        if (!local)
            return QStringLiteral("Online: Whisper über OpenAI.");
        const QString model = localModelName();
        if (!LocalTranscriptionService::isModelInstalled(model))
            return QStringLiteral("Lokales Sprachmodell fehlt. Bitte installieren.");
        return QStringLiteral("Lokal: ") + LocalTranscriptionModel::displayName(model) + QLatin1Char('.');
    }
    if (local) {
        if (!m_settings->app().localLLMEnabled)
            return localLLMMissing;
        if (type == WorkflowType::translate)
            return QStringLiteral("Lokal: ") + resolvedLocalLLMModel() + QLatin1Char(' ') + arrow
                + QLatin1Char(' ') + language;
        return QStringLiteral("Lokal: ") + resolvedLocalLLMModel() + QLatin1Char('.');
    }
    switch (type) {
    case WorkflowType::textImprover:
        return QStringLiteral("Geschrieben sprechen.");
    case WorkflowType::dampfAblassen:
        return QStringLiteral("Frust rein. Entspannt raus.");
    case WorkflowType::emojiText:
        return QStringLiteral("Text rein. Emojis dazu.");
    case WorkflowType::summarize:
        return QStringLiteral("Sprich lang. Bekomm kurz.");
    default:
        return arrow + QLatin1Char(' ') + language;
    }
}

QString AppState::displayName(const QString &workflowType) const
{
    auto type = typeFromView(workflowType);
    return type ? displayName(*type) : QString();
}

QString AppState::workflowSubtitle(const QString &workflowType) const
{
    auto type = typeFromView(workflowType);
    return type ? workflowSubtitle(*type) : QString();
}

// MARK: API key

QString AppState::apiKeyDisplayValue(KeychainKey key) const
{
    Q_UNUSED(key); // the program keeps one key
    return m_apiKey->maskedForDisplay();
}

// MARK: audio-file import

void AppState::importAudioFile(const QUrl &url)
{
    if (m_settings->app().secureLocalModeEnabled) {
        m_fileImportController->setPhase(FileImportPhase::error(importRefused));
        return;
    }
    m_fileImportController->start(url, m_settings->textImprovement().customTerms,
        m_settings->transcription().language, m_settings->textImprovement(), m_settings->summarize(),
        m_settings->translate());
}

void AppState::wireFileImportController()
{
    QPointer<AppState> self(this);
    m_fileImportController->onOutput = [self](const QString &text, FileImportMode mode) {
        if (!self)
            return;
        // Into the history and onto the clipboard; nothing is pasted and no run changes.
        self->m_historyService->add(text, historyTypeOf(mode));
        self->writeSensitiveTextToPasteboard(text);
    };
}

// MARK: popover

void AppState::prepareForPopoverPresentation()
{
    m_lastPopoverPasteTarget = m_pasteService->captureCurrentFrontmostApp();
    if (m_activeWorkflow && !m_activeWorkflow->phase().isIdle()) {
        setPage(PopoverPage::workflow);
        return;
    }
    if (hasAPIKey() || !LocalTranscriptionService::installedModels().isEmpty()
        || m_settings->app().hasSeenOnboarding) {
        if (m_page == PopoverPage::workflow || m_page == PopoverPage::onboarding)
            setPage(PopoverPage::main);
        return;
    }
    setPage(PopoverPage::onboarding);
    markOnboardingSeen();
}

void AppState::markOnboardingSeen()
{
    if (m_settings->app().hasSeenOnboarding)
        return;
    AppSettings settings = appSettings();
    settings.hasSeenOnboarding = true;
    setAppSettings(settings);
}

// MARK: availability and start

QString AppState::localModelName() const
{
    return m_settings->localModelName();
}

bool AppState::isWorkflowAvailable(WorkflowType type) const
{
    const bool local = m_settings->app().secureLocalModeEnabled;
    auto modelInstalled = [this] { return LocalTranscriptionService::isModelInstalled(localModelName()); };
    if (type == WorkflowType::localTranscription)
        return modelInstalled();
    if (!local)
        return hasAPIKey();
    if (type == WorkflowType::transcription)
        return modelInstalled();
    return m_settings->app().localLLMEnabled && modelInstalled();
}

bool AppState::isWorkflowAvailable(const QString &workflowType) const
{
    auto type = typeFromView(workflowType);
    return type && isWorkflowAvailable(*type);
}

WorkflowSetup AppState::setupFor(WorkflowType type) const
{
    // Copied now: later settings changes do not reach a running workflow.
    const bool local = m_settings->app().secureLocalModeEnabled;
    return {
        .textImprovementSettings = m_settings->textImprovement(),
        .dampfAblassenSettings = m_settings->dampfAblassen(),
        .emojiTextSettings = m_settings->emojiText(),
        .summarizeSettings = m_settings->summarize(),
        .translateSettings = m_settings->translate(),
        .customTerms = m_settings->textImprovement().customTerms,
        .language = m_settings->transcription().language,
        .localModelName = localModelName(),
        .transcriptionBackend = local || type == WorkflowType::localTranscription
            ? TranscriptionBackend::local
            : TranscriptionBackend::remote,
        .llmBackend = local && m_settings->app().localLLMEnabled ? LLMBackend::ollama(resolvedLocalLLMModel())
                                                             : LLMBackend::openAI(),
    };
}

void AppState::startWorkflow(WorkflowType type, WorkflowLaunchSource source)
{
    const bool available = isWorkflowAvailable(type);
    qCInfo(dictaneLog, "startWorkflow type=%s source=%s available=%s localMode=%s localLLM=%s",
        qUtf8Printable(rawValue(type)),
        source == WorkflowLaunchSource::manual ? "manual" : "hotkeyBackground", boolText(available),
        boolText(m_settings->app().secureLocalModeEnabled), boolText(m_settings->app().localLLMEnabled));
    if (!available) {
        qCInfo(dictaneLog, "startWorkflow BLOCKED \u2014 workflow not available");
        if (source == WorkflowLaunchSource::manual && m_page != PopoverPage::settings)
            setPage(PopoverPage::settings);
        return;
    }

    // A run past its recording goes on processing and delivers its result into the history;
    // paid work is not thrown away for a new dictation (Escape still cancels it). One that
    // records is stopped, and processes what it heard; any other is ended. It is still the active
    // one while it stops, so its phases reach the handler.
    if (m_activeWorkflow && (m_activeWorkflow->isRecording() || !m_activeWorkflow->phase().isRunning()))
        m_activeWorkflow->stop();
    cancelDelayedCheck(m_menuBarStatusResetTask);
    cancelDelayedCheck(m_workflowCleanupTask);

    m_activeLaunchSource = source;
    m_activePasteTarget = source == WorkflowLaunchSource::hotkeyBackground
        ? m_pasteService->captureCurrentFrontmostApp()
        : m_lastPopoverPasteTarget;

    std::unique_ptr<Workflow> made = m_environment.workflows->make(type, setupFor(type));
    Workflow *workflow = made.release();
    workflow->setParent(this);
    configureWorkflowHandlers(workflow);
    setActiveWorkflow(workflow);

    const std::optional<QString> recorderError = m_environment.workflows->startRecording(*workflow);
    workflow->setPhase(WorkflowPhase::running(recordingStep));
    if (recorderError)
        workflow->setPhase(WorkflowPhase::error(*recorderError, QStringLiteral("recorder")));

    setPage(source == WorkflowLaunchSource::manual ? PopoverPage::workflow : PopoverPage::main);
}

void AppState::startWorkflow(const QString &workflowType)
{
    if (auto type = typeFromView(workflowType))
        startWorkflow(*type, WorkflowLaunchSource::manual);
}

// MARK: phases and output

void AppState::configureWorkflowHandlers(Workflow *workflow)
{
    QPointer<AppState> self(this);
    QPointer<Workflow> weakWorkflow(workflow);
    workflow->onOutput = [self, weakWorkflow](const QString &text) {
        if (self && weakWorkflow)
            self->handleWorkflowOutput(text, weakWorkflow.data());
    };
    workflow->onPhaseChange = [self, weakWorkflow](const WorkflowPhase &phase) {
        if (self && weakWorkflow)
            self->handleWorkflowPhaseChange(phase, weakWorkflow.data());
    };
    workflow->onUnrewrittenTranscript = [self](const QString &transcript) {
        // The rewrite failed; what was said is kept as a plain transcription.
        if (self)
            self->m_historyService->add(transcript, WorkflowType::transcription);
    };
}

void AppState::handleWorkflowPhaseChange(const WorkflowPhase &phase, Workflow *workflow)
{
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
            setPage(PopoverPage::main);
        }
        scheduleMenuBarStatusReset(menuBarStatusResetDelay);
        break;
    case WorkflowPhase::Kind::idle:
        clearActiveWorkflow();
        setMenuBarStatus(MenuBarStatus::idle());
        break;
    }
}

void AppState::handleWorkflowOutput(const QString &text, Workflow *workflow)
{
    const bool current = m_activeWorkflow == workflow;
    qCInfo(dictaneLog, "OUTPUT type=%s len=%d current=%s", qUtf8Printable(rawValue(workflow->type())),
        TranscriptionQualityService::characterCount(text), boolText(current));
    m_historyService->add(text, workflow->type());
    // The result of a replaced run stays in the history only: the user has moved on, and the
    // clipboard may be carrying the new run's paste right now.
    if (!current)
        return;
    pasteAtCursor(text, m_activePasteTarget, [self = QPointer<AppState>(this), run = QPointer<Workflow>(workflow)](bool pasted) {
        if (self && run && self->m_activeWorkflow == run)
            self->setActiveResultPasted(pasted);
    });
    if (m_activeLaunchSource == WorkflowLaunchSource::hotkeyBackground && m_page != PopoverPage::main)
        setPage(PopoverPage::main);
    scheduleWorkflowCleanup(workflowCleanupDelay);
}

void AppState::setActiveWorkflow(Workflow *workflow)
{
    if (m_activeWorkflow == workflow)
        return;
    if (m_activeWorkflow)
        m_retiredWorkflows.push_back(m_activeWorkflow);
    m_activeWorkflow = workflow;
    setActiveResultPasted(false);
    emit activeWorkflowChanged();
    releaseFinishedWorkflows();
}

void AppState::clearActiveWorkflow()
{
    setActiveWorkflow(nullptr);
    m_activePasteTarget.reset();
}

void AppState::releaseFinishedWorkflows()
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

void AppState::scheduleDelayedCheck(DelayedCheck &delayed, double seconds, std::function<void()> check)
{
    delayed.check = std::move(check);
    delayed.task = m_environment.scheduler->schedule(toDelay(seconds), this, delayed.check);
}

void AppState::cancelDelayedCheck(DelayedCheck &delayed)
{
    if (!delayed.task.isPending())
        return;
    delayed.task.cancel();
    // Cancelling only cuts the wait short: the task's own checks decide, at once but after the
    // work under way.
    delayed.task = m_environment.scheduler->schedule(0ms, this, delayed.check);
}

void AppState::scheduleMenuBarStatusReset(double seconds)
{
    scheduleDelayedCheck(m_menuBarStatusResetTask, seconds, [this] {
        if (!m_activeWorkflow || m_activeWorkflow->phase().isIdle())
            setMenuBarStatus(MenuBarStatus::idle());
    });
}

void AppState::scheduleWorkflowCleanup(double seconds)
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
        if (!m_isPopoverShown && m_page != PopoverPage::main)
            setPage(PopoverPage::main);
        setMenuBarStatus(MenuBarStatus::idle());
    });
}

void AppState::quitApplication()
{
    resetCurrentWorkflow();
    // Runs that were replaced may still be processing; their recordings must not outlive the
    // program either.
    for (const QPointer<Workflow> &retired : std::exchange(m_retiredWorkflows, {})) {
        if (retired)
            retired->reset();
    }
    if (m_environment.quit)
        m_environment.quit();
    else
        QCoreApplication::quit();
}

void AppState::resetCurrentWorkflow()
{
    if (m_activeWorkflow)
        m_activeWorkflow->reset();
    clearActiveWorkflow();
    m_activeLaunchSource = WorkflowLaunchSource::manual;
    cancelDelayedCheck(m_menuBarStatusResetTask);
    cancelDelayedCheck(m_workflowCleanupTask);
    setMenuBarStatus(MenuBarStatus::idle());
    setPage(PopoverPage::main);
}

void AppState::retryActiveWorkflow()
{
    if (!m_activeWorkflow)
        return;
    // The old run's reset would report idle and drop the run from the views and hotkeys; a new
    // start keeps all of them on the new run.
    startWorkflow(m_activeWorkflow->type(), WorkflowLaunchSource::manual);
}

// MARK: clipboard and paste

void AppState::writeSensitiveTextToPasteboard(const QString &text)
{
    m_pasteService->writeSensitiveTextToPasteboard(text);
}

void AppState::copyToPasteboard(const QString &text)
{
    writeSensitiveTextToPasteboard(text);
}

void AppState::pasteFromPopover(const QString &text)
{
    pasteAtCursor(text, m_lastPopoverPasteTarget);
}

void AppState::pasteAtCursor(
    const QString &text, const std::optional<PasteTarget> &target, std::function<void(bool pasted)> finished)
{
    m_pasteService->pasteAtCursor(text, target, m_isPopoverShown, std::move(finished));
}

void AppState::setActiveResultPasted(bool pasted)
{
    if (m_activeResultPasted == pasted)
        return;
    m_activeResultPasted = pasted;
    emit activeResultPastedChanged();
}

void AppState::handlePermissionChecked(bool trusted)
{
    setAccessibilityPermissionGranted(trusted);
    if (!trusted)
        setMenuBarStatus(
            MenuBarStatus::error(m_activeWorkflow ? std::optional(m_activeWorkflow->type()) : std::nullopt));
}

void AppState::recheckAccessibilityPermission()
{
    setAccessibilityPermissionGranted(m_accessibility->isTrusted(false));
}

Clipboard &AppState::clipboard() const
{
    return *m_environment.clipboard;
}

void AppState::requestAccessibilityPermission()
{
    setAccessibilityPermissionGranted(m_accessibility->requestPermission());
    for (auto delay : { 1000ms, 3000ms }) {
        m_environment.scheduler->schedule(
            delay, this, [this] { setAccessibilityPermissionGranted(m_accessibility->isTrusted(false)); });
    }
}
