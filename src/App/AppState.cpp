/*
 * Builds the parts of the program, such as settings, key, local models, paste and dictation runs,
 * and presents them to the views and to AppDelegate as one object. Calls from a view arrive as raw
 * strings, maps or URLs, are turned into typed values here and are handed to the part in charge;
 * changes come back as the parts' signals, passed on under this object's names. Dictation goes
 * through the orchestrator, while an audio-file import has its own controller and ends in the
 * history and on the clipboard. The constructor's order matters, because later parts are given
 * references to earlier ones. Before the popover is shown, prepareForPopoverPresentation() must
 * run: it notes where a paste will go and picks the page.
 */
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
#include "Services/UpdateService.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>

using namespace std::chrono_literals;

namespace {

const QString importRefused = QStringLiteral("Im sicheren lokalen Modus ist der Datei-Import deaktiviert, "
                                             "weil er die Datei zur OpenAI-API hochladen würde. "
                                             "Schalte den lokalen Modus aus, um Dateien zu importieren.");

// Chooses the type under which an import's text is filed in the history. Plain transcription
// leaves the switch and shares the final return, so a mode without a case of its own is filed as a
// transcription too. The switch has no default, which lets a compiler warn when a new mode is
// added without a case.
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

// The gate for type names that come from a view. An unknown name is logged and gives no type; the
// callers then answer with an empty string, with false, or by doing nothing, so a misspelt name in
// a view shows up only in the log.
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
    // Must be filled in before the first part is built: the key, the local models and the Ollama
    // status each receive this function below, and an unset one would throw when called.
    if (!m_environment.runInBackground)
        m_environment.runInBackground
            = [](std::function<void()> work) { BackgroundTask::detached(std::move(work)); };
    // Stored without the setters' side effects: loading neither writes the file nor loads the engine.
    m_settings = new SettingsGroups(m_environment.dataFolder, this);
    // Read off the main thread here and again only when the key or the key store changes, so
    // that neither the start nor a hotkey press waits for the key store.
    m_apiKey = new StoredAPIKey(
        m_environment.runInBackground, *m_environment.scheduler, m_environment.keyStoreWatcher, this);
    // Gets the settings by reference, as do the Ollama status and the orchestrator, so the
    // settings have to exist first.
    m_localModels
        = new LocalModelState(*m_settings, m_environment.localEngine, m_environment.runInBackground, this);
    m_ollama = new OllamaStatus(*m_settings, m_environment.ollamaModels, m_environment.runInBackground, this);
    m_popover = new PopoverState(this);
    m_hotkeyService = new HotkeyService(*m_environment.hotkeyGrabber, this);
    m_historyService
        = new TranscriptionHistoryService(m_environment.dataFolder, m_environment.historyClock, this);
    m_updateService
        = m_environment.update ? new UpdateService(*m_environment.update, this) : new UpdateService(this);
    m_fileImportController = new FileImportController(m_environment.services, this);
    // The update service can ask this before it acts, so that an update does not cut into a
    // dictation or an import. The lambda reads m_orchestrator, which is created further down:
    // nothing may call it until the constructor has got that far.
    m_updateService->setBusyCheck([this] { return isRunningWork(); }, m_environment.scheduler);
    // One set of places serves both the install location and the cleanup, so the two work on the
    // same folders. A set given in the environment replaces the current user's.
    m_installPlaces = m_environment.installPlaces.value_or(InstallPlaces::current());
    m_installLocationService = new DictaneInstallLocationService(m_installPlaces, this);
    m_cleanupService = new DictaneCleanupService(
        m_installPlaces, m_environment.userDataPaths.value_or(UserDataPaths::current()), this);
    m_accessibility = new AccessibilityPermissionService(*m_environment.keyInjector, this);
    // Needs the permission service above it, and is itself needed by the orchestrator below.
    m_pasteService = new PasteService(*m_environment.clipboard, *m_environment.keyInjector,
        *m_environment.modifiers, *m_environment.windows, *m_accessibility, *m_environment.scheduler, this);
    // Comes after the parts it works with, since it is handed references to the history, paste,
    // popover, settings, key and Ollama objects. The designated initializers have to keep the
    // order in which the struct declares its fields.
    m_orchestrator = new WorkflowOrchestrator(
        {
            .workflows = m_environment.workflows,
            .scheduler = *m_environment.scheduler,
            .history = *m_historyService,
            .paste = *m_pasteService,
            .popover = *m_popover,
            .settings = *m_settings,
            .apiKey = *m_apiKey,
            .ollama = *m_ollama,
        },
        this);
    // The signals are connected before the first checks below, so a change that one of these makes
    // already takes the normal way through this object.
    wireParts();

    // Set directly rather than through the setter: during construction nobody can be connected to
    // this object yet, so a signal would reach no one.
    m_accessibilityPermissionGranted = m_accessibility->isTrusted(false);
    // Selecting comes before prewarming, so that the prewarming starts from the model chosen here
    // and not from the one it replaces.
    m_localModels->autoSelectFastModelIfNeeded();
    m_localModels->prewarmIfNeeded();
    wireFileImportController();
    m_ollama->refresh();
}

// The parts have this object as their parent, so QObject's destructor deletes them. That happens
// after this class's own members, m_environment among them, are gone; a part's destructor must not
// rely on those.
AppState::~AppState() = default;

// True while a dictation run is under way or an import is loading. An import that has finished or
// failed no longer counts, even if its result is still on show.
bool AppState::isRunningWork() const
{
    // A recording counts too: quitting would throw away what was said so far.
    return m_orchestrator->isRunning()
        || m_fileImportController->phase().kind() == FileImportPhase::Kind::loading;
}

// MARK: observed values

void AppState::setAccessibilityPermissionGranted(bool granted)
{
    // Paste checks and the delayed rechecks report the same value again and again; the views hear
    // of it only when it changes.
    if (m_accessibilityPermissionGranted == granted)
        return;
    m_accessibilityPermissionGranted = granted;
    emit accessibilityPermissionGrantedChanged();
}

QString AppState::menuBarStatusWorkflowType() const
{
    auto type = menuBarStatus().workflowType();
    return type ? rawValue(*type) : QString();
}

// A view cannot read an optional, so "none" is passed as an invalid QVariant, which QML sees as
// undefined. A progress of 0 is still a valid value and stays distinct from no download at all.
// The status and error texts below work the same way.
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

// MARK: parts

void AppState::wireParts()
{
    // The views know the parts' values under the facade's names.
    connect(m_settings, &SettingsGroups::appChanged, this, &AppState::appSettingsChanged);
    connect(m_settings, &SettingsGroups::transcriptionChanged, this, &AppState::transcriptionSettingsChanged);
    connect(
        m_settings, &SettingsGroups::textImprovementChanged, this, &AppState::textImprovementSettingsChanged);
    connect(m_settings, &SettingsGroups::dampfAblassenChanged, this, &AppState::dampfAblassenSettingsChanged);
    connect(m_settings, &SettingsGroups::emojiTextChanged, this, &AppState::emojiTextSettingsChanged);
    connect(m_settings, &SettingsGroups::summarizeChanged, this, &AppState::summarizeSettingsChanged);
    connect(m_settings, &SettingsGroups::translateChanged, this, &AppState::translateSettingsChanged);
    connect(m_settings, &SettingsGroups::saveErrorChanged, this, &AppState::settingsSaveErrorChanged);
    connect(m_apiKey, &StoredAPIKey::changed, this, &AppState::apiKeyChanged);
    connect(m_apiKey, &StoredAPIKey::saveErrorTextChanged, this, &AppState::apiKeySaveErrorTextChanged);
    connect(m_apiKey, &StoredAPIKey::stateChanged, this, &AppState::keyStoreStateChanged);
    connect(m_apiKey, &StoredAPIKey::unlockErrorTextChanged, this, &AppState::keyStoreUnlockErrorChanged);
    connect(m_localModels, &LocalModelState::downloadChanged, this, &AppState::localModelDownloadChanged);
    connect(m_localModels, &LocalModelState::modelsChanged, this, &AppState::localModelChanged);
    connect(m_ollama, &OllamaStatus::modelsChanged, this, &AppState::ollamaModelsChanged);
    connect(m_ollama, &OllamaStatus::reachableChanged, this, &AppState::ollamaReachableChanged);
    connect(m_ollama, &OllamaStatus::resolvedModelChanged, this, &AppState::resolvedLocalLLMModelChanged);
    connect(m_popover, &PopoverState::pageChanged, this, &AppState::pageChanged);
    connect(m_popover, &PopoverState::isShownChanged, this, &AppState::isPopoverShownChanged);
    connect(
        m_orchestrator, &WorkflowOrchestrator::activeWorkflowChanged, this, &AppState::activeWorkflowChanged);
    connect(m_orchestrator, &WorkflowOrchestrator::activeResultPastedChanged, this,
        &AppState::activeResultPastedChanged);
    connect(m_orchestrator, &WorkflowOrchestrator::activeResultBeingPastedChanged, this,
        &AppState::activeResultBeingPastedChanged);
    connect(
        m_orchestrator, &WorkflowOrchestrator::activeResultDelivered, this, &AppState::activeResultDelivered);
    connect(m_orchestrator, &WorkflowOrchestrator::menuBarStatusChanged, this,
        [this](const MenuBarStatus &status) {
            // The callback gets the new status before the views are told. It is empty until
            // AppDelegate has launched, and AppDelegate clears it again in its destructor, hence
            // the test.
            if (onMenuBarStatusChange)
                onMenuBarStatusChange(status);
            emit menuBarStatusChanged();
        });
    connect(m_pasteService, &PasteService::dismissPopover, this, &AppState::dismissPopover);
    // What a paste finds out about the permission updates the value the views show, without a
    // separate recheck.
    connect(
        m_pasteService, &PasteService::permissionChecked, this, &AppState::setAccessibilityPermissionGranted);
    connect(
        m_orchestrator, &WorkflowOrchestrator::activeWorkflowFailed, this, &AppState::activeWorkflowFailed);
    connect(
        m_orchestrator, &WorkflowOrchestrator::keptRecordingChanged, this, &AppState::keptRecordingChanged);
    connect(m_orchestrator, &WorkflowOrchestrator::cancelledRewriteKeptTranscript, this,
        &AppState::cancelledRewriteKeptTranscript);
    // Once the cleanup has removed the local data, the key held in memory must not outlive it.
    connect(m_cleanupService, &DictaneCleanupService::localDataRemoved, m_apiKey, &StoredAPIKey::forget);
    // Registrations can change without altering which hotkeys are taken. The list is therefore
    // built anew and compared, order included, and the signal goes out only if it differs from the
    // last one.
    connect(m_hotkeyService, &HotkeyService::registrationsChanged, this, [this] {
        QStringList taken;
        for (WorkflowType type : m_hotkeyService->takenTypes())
            taken.append(rawValue(type));
        if (taken == m_unregisteredHotkeys)
            return;
        m_unregisteredHotkeys = taken;
        emit unregisteredHotkeysChanged();
    });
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

// Each of these lines defines a getter and a setter; this one gives appSettingsMap() and
// setAppSettingsMap(). A map that reads as the group goes through the typed setter, here
// setAppSettings(), so a change from a view has the same effects as one from C++. A new settings
// group needs its own line here.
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
    // Stays empty for the two transcription types, which have no custom name, and so leads to the
    // built-in name at the end.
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
    // Tested after trimming: a custom name of three blanks becomes empty and gives the built-in
    // name, while " Mail " is shown as "Mail".
    return custom.isEmpty() ? builtInName(type) : custom;
}

// The order of the checks decides the text. On-device transcription reads the same in either mode,
// plain transcription depends on the mode and the local model, and the rewriting types come last,
// first for secure local mode and then for online use.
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
        const QString model = m_settings->localModelName();
        // A problem with the selected model takes the place of its name, so the user sees why a
        // local start would be refused.
        if (const QString problem = WorkflowOrchestrator::localModelProblem(model); !problem.isEmpty())
            return problem;
        return QStringLiteral("Lokal: ") + LocalTranscriptionModel::displayName(model) + QLatin1Char('.');
    }
    // In secure local mode a rewrite needs the local language model. If that is switched off, the
    // subtitle says what is missing instead of naming a model that would not be used.
    if (local) {
        if (!m_settings->app().localLLMEnabled)
            return WorkflowOrchestrator::localLLMMissingText();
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
    // Only translation gets here, since both transcription types have returned above. A new
    // workflow type without a case would also land here and be described by the translation's
    // target language.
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

// Secure local mode works without the key, so a locked or silent key store is no problem worth
// showing then. An empty text means there is nothing to report; the detail below follows the same
// rule.
QString AppState::keyStoreProblem() const
{
    return appSettings().secureLocalModeEnabled ? QString() : StoredAPIKey::problemTitle(keyStoreState());
}

QString AppState::keyStoreProblemDetail() const
{
    return appSettings().secureLocalModeEnabled ? QString() : StoredAPIKey::problemDetail(keyStoreState());
}

// Tells a hotkey press whether the key store should be asked again first; it does not ask the
// store itself. With no key held, an online translation gives true, and the same press in secure
// local mode gives false and goes straight on.
bool AppState::startWaitsForKeyStore(WorkflowType type) const
{
    // The on-device transcription needs no key, and neither does anything in secure local mode.
    return type != WorkflowType::localTranscription && !appSettings().secureLocalModeEnabled && !hasAPIKey();
}

// MARK: audio-file import

void AppState::importAudioFile(const QUrl &url)
{
    // Refused before the controller is started, so the file is never handed over for upload. The
    // refusal is shown as the import's own error phase and replaces whatever phase was there.
    if (m_settings->app().secureLocalModeEnabled) {
        m_fileImportController->setPhase(FileImportPhase::error(importRefused));
        return;
    }
    // The settings are read at the moment the import starts. The custom terms are stored with the
    // text improver but are passed on whatever the import's mode, plain transcription included.
    m_fileImportController->start(url, m_settings->textImprovement().customTerms,
        m_settings->transcription().language, m_settings->textImprovement(), m_settings->summarize(),
        m_settings->translate());
}

void AppState::wireFileImportController()
{
    // The controller keeps this function, so it holds a guarded pointer: output that arrives once
    // this object is being torn down is dropped.
    QPointer<AppState> self(this);
    m_fileImportController->onOutput = [self](const QString &text, FileImportMode mode) {
        if (!self)
            return;
        // Into the history and onto the clipboard; nothing is pasted and no run changes.
        self->m_historyService->add(text, historyTypeOf(mode));
        self->copyToPasteboard(text);
    };
}

// MARK: popover

void AppState::prepareForPopoverPresentation()
{
    // Has to happen before the popover is shown, because the popover then takes the focus and
    // would itself be the frontmost window. pasteFromPopover() later sends its text to the target
    // noted here.
    m_popover->setLastPasteTarget(m_pasteService->captureCurrentFrontmostApp());
    refreshLocalModels();
    // Any phase but idle counts, so a finished or failed run that has not been reset yet is shown
    // again with its result or its error, ahead of every other page.
    if (Workflow *active = activeWorkflow(); active && !active->phase().isIdle()) {
        setPage(PopoverPage::workflow);
        return;
    }
    // The key store's prompt took the focus and closed the popover: the typed key waits on
    // "Zugang" with why it was not stored (the settings open on that tab while it waits).
    if (unsavedAPIKey()) {
        setPage(PopoverPage::settings);
        return;
    }
    // A locked or silent key store may hold a key: only its answer "no key" leads to the
    // onboarding.
    if (keyStoreState() != APIKeyStore::State::missing || hasInstalledLocalModel()
        || m_settings->app().hasSeenOnboarding) {
        // There is no run to show and no onboarding due, so these two pages would be out of place.
        // Any other page, such as the settings, stays as the user left it.
        if (page() == PopoverPage::workflow || page() == PopoverPage::onboarding)
            setPage(PopoverPage::main);
        return;
    }
    // Reached only when the key store has said there is no key, no local model is installed and
    // the onboarding was not seen. It is marked as seen on being shown, not on being completed, so
    // closing it early does not bring it back.
    setPage(PopoverPage::onboarding);
    markOnboardingSeen();
}

void AppState::markOnboardingSeen()
{
    if (m_settings->app().hasSeenOnboarding)
        return;
    // The setter takes the whole group, so a copy with this one field changed keeps the user's
    // other settings.
    AppSettings settings = appSettings();
    settings.hasSeenOnboarding = true;
    setAppSettings(settings);
}

// MARK: dictation

bool AppState::isWorkflowAvailable(const QString &workflowType) const
{
    auto type = typeFromView(workflowType);
    return type && isWorkflowAvailable(*type);
}

// An unknown name gives an empty reason although isWorkflowAvailable() says false for it, so an
// empty reason alone does not mean that the workflow can start.
QString AppState::unavailableReason(const QString &workflowType) const
{
    auto type = typeFromView(workflowType);
    return type ? unavailableReason(*type) : QString();
}

bool AppState::canStartAnyWorkflow() const
{
    // Kept in a variable so that begin() and end() belong to the same list.
    const auto types = allWorkflowTypes();
    return std::any_of(
        types.begin(), types.end(), [this](WorkflowType type) { return isWorkflowAvailable(type); });
}

void AppState::startWorkflow(const QString &workflowType)
{
    if (auto type = typeFromView(workflowType))
        startWorkflow(*type, WorkflowLaunchSource::manual);
}

// The runs are given up before the program is told to quit, while the event loop and the parts
// they use still exist. A quit function in the environment takes the place of Qt's own.
void AppState::quitApplication()
{
    m_orchestrator->giveUpAllRuns();
    if (m_environment.quit)
        m_environment.quit();
    else
        QCoreApplication::quit();
}

// MARK: clipboard and paste

void AppState::copyToPasteboard(const QString &text)
{
    m_pasteService->writeSensitiveTextToPasteboard(text);
}

void AppState::pasteFromPopover(const QString &text)
{
    // Uses the target noted when the popover was prepared, not the window in front now, which may
    // be the popover itself. The paste service is also told whether the popover is open, and can
    // have it closed through dismissPopover.
    m_pasteService->pasteAtCursor(text, m_popover->lastPasteTarget(), m_popover->isShown());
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
    // The user may grant the permission only after the request has returned, so it is checked
    // twice more, both times counted from now. If it is granted after 2 s, the check at 1 s
    // changes nothing and the one at 3 s tells the views. A later grant is noticed at the next
    // paste check or recheck.
    for (auto delay : { 1000ms, 3000ms }) {
        m_environment.scheduler->schedule(
            delay, this, [this] { setAccessibilityPermissionGranted(m_accessibility->isTrusted(false)); });
    }
}
