#pragma once

#include "App/LocalModelState.h"
#include "App/MenuBarStatus.h"
#include "App/OllamaStatus.h"
#include "App/PopoverPage.h"
#include "App/PopoverState.h"
#include "App/SettingsGroups.h"
#include "App/StoredAPIKey.h"
#include "App/WorkflowLauncher.h"
#include "App/WorkflowOrchestrator.h"
#include "Features/Workflows/Model/Settings.h"
#include "Features/Workflows/Model/Workflow.h"
#include "Services/DictaneCleanupService.h"
#include "Services/DictaneInstallLocationService.h"
#include "Services/FileImportController.h"
#include "Services/InstallFolder.h"
#include "Services/KeychainService.h"
#include "Services/PasteTarget.h"
#include "Services/ServiceCalls.h"
#include "Services/TranscriptionHistoryService.h"
#include "Services/UpdateService.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class AccessibilityPermissionService;
class Clipboard;
class FileViewer;
class HotkeyGrabber;
class HotkeyService;
class KeyInjector;
class ModifierState;
class PasteService;
class Scheduler;
class SecretStoreWatcher;
class WindowSystem;

/// The one application model the tray, the popover and the settings bind to: every value they
/// show or edit and every operation they call, under the names the views know. It owns and wires
/// the parts that do the work (the settings groups mirrored in "settings.json", the stored API
/// key, the popover's state, the workflow orchestration, the on-device model and the Ollama
/// status) and the long-lived services, and forwards to them. Created once by the application,
/// confined to the main thread.
///
/// Properties notify only when their value changes. Each settings group is assigned whole; every
/// assignment writes the settings file, and one of the app settings also loads the on-device
/// engine ahead of the next dictation when secure local mode needs it.
class AppState : public QObject {
    Q_OBJECT
    Q_PROPERTY(Workflow *activeWorkflow READ activeWorkflow NOTIFY activeWorkflowChanged)
    Q_PROPERTY(bool activeResultPasted READ activeResultPasted NOTIFY activeResultPastedChanged)
    Q_PROPERTY(
        bool activeResultBeingPasted READ activeResultBeingPasted NOTIFY activeResultBeingPastedChanged)
    Q_PROPERTY(Popover::Page page READ page WRITE setPage NOTIFY pageChanged)
    Q_PROPERTY(bool isPopoverShown READ isPopoverShown WRITE setPopoverShown NOTIFY isPopoverShownChanged)
    Q_PROPERTY(int menuBarStatusKind READ menuBarStatusKind NOTIFY menuBarStatusChanged)
    Q_PROPERTY(QString menuBarStatusWorkflowType READ menuBarStatusWorkflowType NOTIFY menuBarStatusChanged)
    Q_PROPERTY(bool accessibilityPermissionGranted READ accessibilityPermissionGranted WRITE
            setAccessibilityPermissionGranted NOTIFY accessibilityPermissionGrantedChanged)
    Q_PROPERTY(QVariant localModelDownloadProgress READ localModelDownloadProgressValue NOTIFY
            localModelDownloadChanged)
    Q_PROPERTY(QVariant localModelDownloadStatusText READ localModelDownloadStatusTextValue NOTIFY
            localModelDownloadChanged)
    Q_PROPERTY(QVariant localModelDownloadErrorText READ localModelDownloadErrorTextValue NOTIFY
            localModelDownloadChanged)
    Q_PROPERTY(
        QString localModelDownloadButtonTitle READ localModelDownloadButtonTitle NOTIFY localModelChanged)
    Q_PROPERTY(QVariantMap appSettings READ appSettingsMap WRITE setAppSettingsMap NOTIFY appSettingsChanged)
    Q_PROPERTY(QVariantMap transcriptionSettings READ transcriptionSettingsMap WRITE
            setTranscriptionSettingsMap NOTIFY transcriptionSettingsChanged)
    Q_PROPERTY(QVariantMap textImprovementSettings READ textImprovementSettingsMap WRITE
            setTextImprovementSettingsMap NOTIFY textImprovementSettingsChanged)
    Q_PROPERTY(QVariantMap dampfAblassenSettings READ dampfAblassenSettingsMap WRITE
            setDampfAblassenSettingsMap NOTIFY dampfAblassenSettingsChanged)
    Q_PROPERTY(QVariantMap emojiTextSettings READ emojiTextSettingsMap WRITE setEmojiTextSettingsMap NOTIFY
            emojiTextSettingsChanged)
    Q_PROPERTY(QVariantMap summarizeSettings READ summarizeSettingsMap WRITE setSummarizeSettingsMap NOTIFY
            summarizeSettingsChanged)
    Q_PROPERTY(QVariantMap translateSettings READ translateSettingsMap WRITE setTranslateSettingsMap NOTIFY
            translateSettingsChanged)
    /// Why "settings.json" could not be written; empty while the writes work.
    Q_PROPERTY(QString settingsSaveError READ settingsSaveError NOTIFY settingsSaveErrorChanged)
    Q_PROPERTY(QStringList ollamaModels READ ollamaModels NOTIFY ollamaModelsChanged)
    Q_PROPERTY(bool ollamaReachable READ ollamaReachable NOTIFY ollamaReachableChanged)
    Q_PROPERTY(QString resolvedLocalLLMModel READ resolvedLocalLLMModel NOTIFY resolvedLocalLLMModelChanged)
    Q_PROPERTY(QString maskedOpenAIAPIKey READ maskedOpenAIAPIKey NOTIFY apiKeyChanged)
    Q_PROPERTY(bool hasAPIKey READ hasAPIKey NOTIFY apiKeyChanged)
    Q_PROPERTY(QString apiKeySaveErrorText READ apiKeySaveErrorText NOTIFY apiKeySaveErrorTextChanged)
    Q_PROPERTY(APIKeyStore::State keyStoreState READ keyStoreState NOTIFY keyStoreStateChanged)
    Q_PROPERTY(QString keyStoreProblem READ keyStoreProblem NOTIFY keyStoreStateChanged)
    Q_PROPERTY(QString keyStoreProblemDetail READ keyStoreProblemDetail NOTIFY keyStoreStateChanged)
    Q_PROPERTY(QString keyStoreUnlockError READ keyStoreUnlockError NOTIFY keyStoreUnlockErrorChanged)
    Q_PROPERTY(bool waylandSession READ isWaylandSession CONSTANT)
    Q_PROPERTY(bool hasKeptRecording READ hasKeptRecording NOTIFY keptRecordingChanged)
    Q_PROPERTY(QString keptRecordingWorkflowType READ keptRecordingWorkflowType NOTIFY keptRecordingChanged)
    Q_PROPERTY(QString keptRecordingReason READ keptRecordingReason NOTIFY keptRecordingChanged)
    Q_PROPERTY(bool keptRecordingWaitsForKey READ keptRecordingWaitsForKey NOTIFY keptRecordingChanged)
    Q_PROPERTY(bool keptRecordingBeingSent READ keptRecordingBeingSent NOTIFY keptRecordingChanged)
    Q_PROPERTY(QStringList localModelOptions READ localModelOptions NOTIFY localModelChanged)
    Q_PROPERTY(bool hasInstalledLocalModel READ hasInstalledLocalModel NOTIFY localModelChanged)
    Q_PROPERTY(QStringList unregisteredHotkeys READ unregisteredHotkeys NOTIFY unregisteredHotkeysChanged)
    Q_PROPERTY(TranscriptionHistoryService *historyService READ historyService CONSTANT)
    Q_PROPERTY(UpdateService *updateService READ updateService CONSTANT)
    Q_PROPERTY(FileImportController *fileImportController READ fileImportController CONSTANT)
    Q_PROPERTY(DictaneInstallLocationService *installLocationService READ installLocationService CONSTANT)
    Q_PROPERTY(DictaneCleanupService *cleanupService READ cleanupService CONSTANT)

public:
    /// The blocking operations of the on-device engine; they run on worker threads.
    using LocalEngine = LocalModelState::LocalEngine;

    /// What the application hands in: the desktop behind small interfaces, the workflows, the
    /// engine and the Ollama probe. Every reference must outlive the AppState.
    struct Environment {
        /// The program's data folder: "settings.json" and "history.json".
        QString dataFolder;
        Clipboard *clipboard = nullptr;
        KeyInjector *keyInjector = nullptr;
        const ModifierState *modifiers = nullptr;
        WindowSystem *windows = nullptr;
        HotkeyGrabber *hotkeyGrabber = nullptr;
        Scheduler *scheduler = nullptr;
        /// Tells when the key store may have changed (an unlock done elsewhere); none: the key
        /// store is read again only when the program changes the key or the user asks.
        SecretStoreWatcher *keyStoreWatcher = nullptr;
        std::shared_ptr<WorkflowLauncher> workflows;
        /// The speech and language services of the audio-file import.
        ServiceCalls services;
        LocalEngine localEngine;
        /// The names of the local Ollama server's models; blocking, called on a worker thread,
        /// an empty list on any failure.
        std::function<QStringList()> ollamaModels;
        /// "Now" of the history (the system clock when empty).
        TranscriptionHistoryService::Clock historyClock;
        /// Runs the engine, download and probe work off the main thread; a detached thread each
        /// when empty. The work reports back only through the main thread's event loop.
        std::function<void(std::function<void()>)> runInBackground;
        /// Ends the program; QCoreApplication::quit when empty.
        std::function<void()> quit;
        /// Where the program is installed and starts at login; the user's places when empty.
        std::optional<InstallPlaces> installPlaces;
        /// The data folders a clean removal takes; the user's folders when empty.
        std::optional<UserDataPaths> userDataPaths;
        /// Shows installed copies in the desktop's file manager; none shows nothing.
        FileViewer *fileViewer = nullptr;
        /// The desktop session is Wayland: the hotkeys and the paste reach X11 programs only.
        bool waylandSession = false;
        /// The updater's server, transport and places; this build's own when empty.
        std::optional<UpdateService::Environment> update;
    };

    /// Reads the settings and the history, asks for the accessibility state, switches once to
    /// the small on-device model, loads the engine when needed and starts an Ollama probe.
    explicit AppState(Environment environment, QObject *parent = nullptr);
    ~AppState() override;

    // Observed values.
    Workflow *activeWorkflow() const { return m_orchestrator->activeWorkflow(); }
    PopoverPage page() const { return m_popover->page(); }
    void setPage(PopoverPage page) { m_popover->setPage(page); }
    bool isPopoverShown() const { return m_popover->isShown(); }
    void setPopoverShown(bool shown) { m_popover->setShown(shown); }
    MenuBarStatus menuBarStatus() const { return m_orchestrator->menuBarStatus(); }
    /// Calls onMenuBarStatusChange after storing a different value; an equal value does nothing.
    void setMenuBarStatus(const MenuBarStatus &status) { m_orchestrator->setMenuBarStatus(status); }
    bool accessibilityPermissionGranted() const { return m_accessibilityPermissionGranted; }
    void setAccessibilityPermissionGranted(bool granted);

    /// Installed by the application: animates the icon and shows the overlay.
    std::function<void(const MenuBarStatus &)> onMenuBarStatusChange;

    // Settings groups; every assignment writes "settings.json".
    const AppSettings &appSettings() const { return m_settings->app(); }
    /// Also loads the engine when secure local mode needs it.
    void setAppSettings(const AppSettings &settings) { m_settings->setApp(settings); }
    const TranscriptionSettings &transcriptionSettings() const { return m_settings->transcription(); }
    void setTranscriptionSettings(const TranscriptionSettings &settings)
    {
        m_settings->setTranscription(settings);
    }
    const TextImprovementSettings &textImprovementSettings() const { return m_settings->textImprovement(); }
    void setTextImprovementSettings(const TextImprovementSettings &settings)
    {
        m_settings->setTextImprovement(settings);
    }
    const DampfAblassenSettings &dampfAblassenSettings() const { return m_settings->dampfAblassen(); }
    void setDampfAblassenSettings(const DampfAblassenSettings &settings)
    {
        m_settings->setDampfAblassen(settings);
    }
    const EmojiTextSettings &emojiTextSettings() const { return m_settings->emojiText(); }
    void setEmojiTextSettings(const EmojiTextSettings &settings) { m_settings->setEmojiText(settings); }
    const SummarizeSettings &summarizeSettings() const { return m_settings->summarize(); }
    void setSummarizeSettings(const SummarizeSettings &settings) { m_settings->setSummarize(settings); }
    const TranslateSettings &translateSettings() const { return m_settings->translate(); }
    void setTranslateSettings(const TranslateSettings &settings) { m_settings->setTranslate(settings); }
    QString settingsSaveError() const { return m_settings->saveError(); }

    // Services owned for the whole run.
    HotkeyService &hotkeyService() const { return *m_hotkeyService; }
    TranscriptionHistoryService *historyService() const { return m_historyService; }
    UpdateService *updateService() const { return m_updateService; }
    FileImportController *fileImportController() const { return m_fileImportController; }
    PasteService &pasteService() const { return *m_pasteService; }
    AccessibilityPermissionService &accessibilityPermission() const { return *m_accessibility; }
    /// A dictation records or runs, or an import loads: the program must not quit for an update now.
    bool isRunningWork() const;

    // Installation and removal. A clean removal that takes the local data makes the state read
    // the key again.
    DictaneInstallLocationService *installLocationService() const { return m_installLocationService; }
    DictaneCleanupService *cleanupService() const { return m_cleanupService; }
    /// The places the install services look at; each settings view makes its own launch-at-login
    /// service on them.
    const InstallPlaces &installPlaces() const { return m_installPlaces; }
    FileViewer *fileViewer() const { return m_environment.fileViewer; }

    // Names for the views.
    /// The custom name of a rewriting workflow without blanks at its ends, else the fixed name.
    QString displayName(WorkflowType type) const;
    /// The one-line subtitle of a workflow row.
    QString workflowSubtitle(WorkflowType type) const;
    Q_INVOKABLE QString displayName(const QString &workflowType) const;
    Q_INVOKABLE QString workflowSubtitle(const QString &workflowType) const;

    // The API key, kept in memory so that no hotkey waits for the key store; read and written
    // off the main thread.
    /// The stored key masked for display: "", eight bullets, or its first four characters, a
    /// blank and eight bullets.
    QString apiKeyDisplayValue(KeychainKey key) const;
    QString maskedOpenAIAPIKey() const { return apiKeyDisplayValue(KeychainKey::openAIAPIKey); }
    bool hasAPIKey() const { return m_apiKey->isStored(); }
    /// Whether the key store answered, and what it said.
    APIKeyStore::State keyStoreState() const { return m_apiKey->state(); }
    /// What keeps the key from the program while it is needed (outside secure local mode), for the
    /// main page: a title ("Der Schlüsselbund ist gesperrt.") and what to do; empty when nothing
    /// does.
    QString keyStoreProblem() const;
    QString keyStoreProblemDetail() const;
    using APIKeyStoreResult = StoredAPIKey::StoreResult;
    /// Stores the key, without the blanks, tabs and line breaks at its ends, and reads it back
    /// (none: stores nothing and only reads the stored key back). A blank key or one with a control
    /// character inside is refused and nothing is stored. The held key follows what was read back;
    /// then `done` runs on the main thread, unless `context` is gone by then. Every view that
    /// changes the key goes through here (or calls reloadAPIKey afterwards).
    void storeAPIKey(
        std::optional<QString> key, QObject *context, std::function<void(APIKeyStoreResult)> done)
    {
        m_apiKey->store(std::move(key), context, std::move(done));
    }
    /// Why the last save failed, in German; empty after a successful one.
    QString apiKeySaveErrorText() const { return m_apiKey->saveErrorText(); }
    /// The typed key of a save that did not store it (or still runs), for the key field built
    /// afresh; only in memory.
    std::optional<QString> unsavedAPIKey() const { return m_apiKey->unsavedKey(); }
    /// The user threw the typed key away (emptied its field): nothing waits any more.
    void discardUnsavedAPIKey() { m_apiKey->discardUnsavedKey(); }
    bool isStoringAPIKey() const { return m_apiKey->isStoring(); }
    Q_INVOKABLE void removeAPIKey() { m_apiKey->remove(); }
    Q_INVOKABLE void reloadAPIKey() { m_apiKey->reload(); }
    /// "Entsperren": the key store asks for its password, then the key is read again.
    Q_INVOKABLE void unlockKeyStore() { m_apiKey->unlock(); }
    /// Why the last "Entsperren" left the key store locked, in German; empty otherwise.
    QString keyStoreUnlockError() const { return m_apiKey->unlockErrorText(); }
    /// Whether `type` needs the key and none is held: the key store may have been unlocked, or
    /// the key stored, by another program a moment ago, so asking it again may let the workflow
    /// start.
    bool startWaitsForKeyStore(WorkflowType type) const;
    /// Reads the key store again off the main thread; `then` runs on the main thread once it
    /// answered or did not answer in time, unless `context` is gone by then.
    void recheckKeyStore(QObject *context, std::function<void()> then)
    {
        m_apiKey->recheck(context, std::move(then));
    }

    // The popover.
    /// Chooses the page before the popover opens and remembers the program in front. The
    /// onboarding waits for the key store to say that it holds no key; a typed key that was not
    /// stored opens the settings, where it waits with why. Looks at the model store again, so that
    /// a model deleted or put back meanwhile shows as it is.
    Q_INVOKABLE void prepareForPopoverPresentation();
    Q_INVOKABLE void markOnboardingSeen();

    /// Imports an audio file through OpenAI in the mode the import page set; refused in secure
    /// local mode, as it would upload the file.
    Q_INVOKABLE void importAudioFile(const QUrl &url);

    // Dictation.
    Q_INVOKABLE bool isWorkflowAvailable(const QString &workflowType) const;
    /// Whether any workflow can start now: the main page says "Bereit" only then.
    Q_INVOKABLE bool canStartAnyWorkflow() const;
    /// Why the workflow cannot start, in German; empty when it can.
    QString unavailableReason(WorkflowType type) const { return m_orchestrator->unavailableReason(type); }
    /// The same with the error behind it.
    WorkflowOrchestrator::StartRefusal startRefusal(WorkflowType type) const
    {
        return m_orchestrator->startRefusal(type);
    }
    Q_INVOKABLE QString unavailableReason(const QString &workflowType) const;
    bool isWaylandSession() const { return m_environment.waylandSession; }
    bool isWorkflowAvailable(WorkflowType type) const { return m_orchestrator->isWorkflowAvailable(type); }
    /// Starts the run, or refuses it; either way the pages show the model store as the start
    /// found it.
    void startWorkflow(WorkflowType type, WorkflowLaunchSource source)
    {
        refreshLocalModels();
        m_orchestrator->startWorkflow(type, source);
    }
    /// A start from the popover.
    Q_INVOKABLE void startWorkflow(const QString &workflowType);
    /// Gives up the active run; the tray goes idle and the popover back to its main page.
    Q_INVOKABLE void resetCurrentWorkflow() { m_orchestrator->resetCurrentWorkflow(); }
    /// Escape: cancels the active run (WorkflowOrchestrator::cancelActiveWorkflow()).
    void cancelActiveWorkflow() { m_orchestrator->cancelActiveWorkflow(); }
    /// The raw names of the workflows whose hotkey another program holds.
    QStringList unregisteredHotkeys() const { return m_unregisteredHotkeys; }

    /// "Beenden": gives up every run, so that no recording is left behind, then ends the program.
    Q_INVOKABLE void quitApplication();
    /// Starts the active workflow's type afresh, as a start from the popover does: a new run
    /// with its own recorder, tray status, overlay and hotkeys. Nothing without an active run.
    /// A run whose transcription failed for a reason that trying again may cure transcribes its
    /// kept recording again instead, unless that waits for a key.
    Q_INVOKABLE void retryActiveWorkflow() { m_orchestrator->retryActiveWorkflow(); }
    /// A dictation's recording waits for another try: its transcription failed for a reason that
    /// trying again, or another key, may cure.
    bool hasKeptRecording() const { return m_orchestrator->hasKeptRecording(); }
    WorkflowType keptRecordingType() const { return m_orchestrator->keptRecordingType(); }
    /// The kept recording is being sent again (none waits meanwhile): its card stays and says so.
    bool keptRecordingBeingSent() const { return m_orchestrator->keptRecordingBeingSent(); }
    /// The raw name of the kept recording's workflow, also while it is being sent again; empty
    /// without one.
    QString keptRecordingWorkflowType() const
    {
        return hasKeptRecording() || keptRecordingBeingSent() ? rawValue(keptRecordingType()) : QString();
    }
    /// Why its transcription failed, in German; also while it is being sent again.
    QString keptRecordingReason() const { return m_orchestrator->keptRecordingReason(); }
    /// Its key was refused or missing and no key has been stored since: it cannot go yet.
    bool keptRecordingWaitsForKey() const { return m_orchestrator->keptRecordingWaitsForKey(); }
    /// "Nochmal versuchen" on the main page: the kept recording is transcribed again in a run
    /// started from the popover, shown on the workflow page. Nothing without one, or while it
    /// waits for a key.
    Q_INVOKABLE void retryKeptRecording()
    {
        m_orchestrator->retryKeptRecording(WorkflowLaunchSource::manual);
    }
    /// The notification's "Nochmal versuchen": as above, but in the background, as a hotkey start.
    void retryKeptRecordingInBackground()
    {
        m_orchestrator->retryKeptRecording(WorkflowLaunchSource::hotkeyBackground);
    }
    /// "Verwerfen": the kept recording is deleted.
    Q_INVOKABLE void discardKeptRecording() { m_orchestrator->discardKeptRecording(); }
    /// Whether the active run's result reached the cursor; false while the paste is under way
    /// and when the text only stayed on the clipboard.
    bool activeResultPasted() const { return m_orchestrator->activeResultPasted(); }
    bool activeResultBeingPasted() const { return m_orchestrator->activeResultBeingPasted(); }

    // The clipboard and the paste.
    Q_INVOKABLE void copyToPasteboard(const QString &text);
    /// Pastes into the program that was in front when the popover opened.
    Q_INVOKABLE void pasteFromPopover(const QString &text);
    /// Asks for the paste permission, showing why it is missing, and reads it again 1 s and 3 s
    /// later.
    Q_INVOKABLE void requestAccessibilityPermission();

    // The on-device model and Ollama.
    std::optional<double> localModelDownloadProgress() const { return m_localModels->downloadProgress(); }
    std::optional<QString> localModelDownloadStatusText() const
    {
        return m_localModels->downloadStatusText();
    }
    std::optional<QString> localModelDownloadErrorText() const { return m_localModels->downloadErrorText(); }
    QString localModelDownloadButtonTitle() const { return m_localModels->downloadButtonTitle(); }
    QStringList ollamaModels() const { return m_ollama->models(); }
    bool ollamaReachable() const { return m_ollama->isReachable(); }
    /// The chosen Ollama model, else the server's first, else "mistral:7b".
    QString resolvedLocalLLMModel() const { return m_ollama->resolvedModel(); }
    /// The model names the picker offers: the recommended models, then every other installed one.
    QStringList localModelOptions() const { return LocalModelState::options(); }
    /// "Whisper Small", "Whisper Large v3 Turbo", ... of a model name (blank: the small model).
    Q_INVOKABLE QString localModelDisplayName(const QString &name) const
    {
        return LocalModelState::displayName(name);
    }
    /// The picker's short form: "Whisper Small", "Whisper Turbo", ...
    Q_INVOKABLE QString localModelShortDisplayName(const QString &name) const
    {
        return LocalModelState::shortDisplayName(name);
    }
    Q_INVOKABLE bool isLocalModelInstalled(const QString &name) const
    {
        return LocalModelState::isInstalled(name);
    }
    /// The name the picker selects for a stored one: trimmed, a blank one giving the small model.
    Q_INVOKABLE QString normalizedLocalModelName(const QString &name) const
    {
        return LocalModelState::normalizedName(name);
    }
    /// Whether any model of the store is usable.
    bool hasInstalledLocalModel() const { return LocalModelState::hasInstalledModel(); }
    /// Looks at the model store again; the pages hear of a model deleted or put back.
    void refreshLocalModels() { m_localModels->refresh(); }
    Q_INVOKABLE void enableSecureLocalMode() { m_localModels->enableSecureLocalMode(); }
    Q_INVOKABLE void installSelectedLocalModel() { m_localModels->installSelectedModel(); }
    Q_INVOKABLE void refreshOllamaStatus() { m_ollama->refresh(); }

    // For the settings tabs.
    /// Sets one field of one settings group through that group's setter, so that it is saved at
    /// once. The group and the field are named by their keys in "settings.json" ("app",
    /// "textImprovement", ...; "hotkeyMode", "customTerms", ...), enums by their raw values. False,
    /// and nothing changes, for an unknown group or field or a value the field does not take.
    Q_INVOKABLE bool setSettingsField(const QString &group, const QString &field, const QVariant &value)
    {
        return m_settings->setField(group, field, value);
    }
    /// Reads the paste permission again, without a message.
    Q_INVOKABLE void recheckAccessibilityPermission();
    /// The desktop's clipboard.
    Clipboard &clipboard() const;

signals:
    void activeWorkflowChanged();
    void activeResultPastedChanged();
    void activeResultBeingPastedChanged();
    /// The active run's result was pasted at the cursor (`pasted`), or only stays on the clipboard.
    void activeResultDelivered(bool pasted);
    void pageChanged();
    void isPopoverShownChanged();
    void menuBarStatusChanged();
    void accessibilityPermissionGrantedChanged();
    void localModelDownloadChanged();
    /// The installed models or the selected model's install state changed.
    void localModelChanged();
    void appSettingsChanged();
    void transcriptionSettingsChanged();
    void textImprovementSettingsChanged();
    void dampfAblassenSettingsChanged();
    void emojiTextSettingsChanged();
    void summarizeSettingsChanged();
    void translateSettingsChanged();
    void settingsSaveErrorChanged();
    void ollamaModelsChanged();
    void ollamaReachableChanged();
    void resolvedLocalLLMModelChanged();
    void apiKeyChanged();
    void apiKeySaveErrorTextChanged();
    void keyStoreStateChanged();
    void keyStoreUnlockErrorChanged();
    void unregisteredHotkeysChanged();
    /// The popover must close now, before the paste goes on.
    void dismissPopover();
    /// The active run ended in its error phase with `message`; `recordingKept`: its recording
    /// waits for another try; `transcriptInHistory`: its plain transcription went into the history.
    void activeWorkflowFailed(
        Workflow *workflow, const QString &message, bool recordingKept, bool transcriptInHistory);
    void keptRecordingChanged();
    /// The active run was cancelled during its rewrite; its plain transcription is in the history.
    void cancelledRewriteKeptTranscript(Workflow *workflow);

private:
    /// The views know the parts' values under the facade's names.
    void wireParts();
    QVariantMap appSettingsMap() const;
    void setAppSettingsMap(const QVariantMap &map);
    QVariantMap transcriptionSettingsMap() const;
    void setTranscriptionSettingsMap(const QVariantMap &map);
    QVariantMap textImprovementSettingsMap() const;
    void setTextImprovementSettingsMap(const QVariantMap &map);
    QVariantMap dampfAblassenSettingsMap() const;
    void setDampfAblassenSettingsMap(const QVariantMap &map);
    QVariantMap emojiTextSettingsMap() const;
    void setEmojiTextSettingsMap(const QVariantMap &map);
    QVariantMap summarizeSettingsMap() const;
    void setSummarizeSettingsMap(const QVariantMap &map);
    QVariantMap translateSettingsMap() const;
    void setTranslateSettingsMap(const QVariantMap &map);

    int menuBarStatusKind() const { return static_cast<int>(menuBarStatus().kind()); }
    QString menuBarStatusWorkflowType() const;
    QVariant localModelDownloadProgressValue() const;
    QVariant localModelDownloadStatusTextValue() const;
    QVariant localModelDownloadErrorTextValue() const;

    void wireFileImportController();

    Environment m_environment;
    SettingsGroups *m_settings = nullptr;
    StoredAPIKey *m_apiKey = nullptr;
    LocalModelState *m_localModels = nullptr;
    OllamaStatus *m_ollama = nullptr;
    PopoverState *m_popover = nullptr;
    WorkflowOrchestrator *m_orchestrator = nullptr;
    bool m_accessibilityPermissionGranted = false;

    HotkeyService *m_hotkeyService = nullptr;
    TranscriptionHistoryService *m_historyService = nullptr;
    UpdateService *m_updateService = nullptr;
    FileImportController *m_fileImportController = nullptr;
    InstallPlaces m_installPlaces;
    DictaneInstallLocationService *m_installLocationService = nullptr;
    DictaneCleanupService *m_cleanupService = nullptr;
    AccessibilityPermissionService *m_accessibility = nullptr;
    PasteService *m_pasteService = nullptr;
    QStringList m_unregisteredHotkeys;
};
