#include "App/AppDelegate.h"
#include "App/Compositing.h"
#include "App/LiveWorkflowLauncher.h"
#include "App/QtTranslations.h"
#include "App/SingleInstance.h"
#include "App/TrayIcon.h"
#include "Core/Logging.h"
#include "Core/PrivateFiles.h"
#include "Platform/Curl/CurlHttpTransport.h"
#include "Platform/Desktop/DBusFileViewer.h"
#include "Platform/Desktop/DBusNotifier.h"
#include "Platform/DesktopSession.h"
#include "Platform/Media/AudioFileDecoder.h"
#include "Platform/Pulse/PulseAudioCapture.h"
#include "Platform/Secret/LibsecretStore.h"
#include "Platform/Secret/SecretServiceWatcher.h"
#include "Platform/TimerScheduler.h"
#include "Platform/X11/X11Desktop.h"
#include "Services/AppSupportPaths.h"
#include "Services/KeychainService.h"
#include "Services/LaunchCleanup.h"
#include "Services/LiveServiceCalls.h"
#include "Services/LocalTranscriptionService.h"
#include "Services/OllamaService.h"

#include <QApplication>
#include <QDir>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <cstdio>
#include <optional>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Dictane"));
    QApplication::setDesktopFileName(QStringLiteral("app.dictane.mac"));
    // There is no main window: the program ends only through "Beenden".
    QApplication::setQuitOnLastWindowClosed(false);
    if (!installQtGermanTranslations(app))
        qCWarning(dictaneLog) << "Qt's German translations are not installed; Qt's own dialogs speak English";

    // The popover and the overlay are small: Qt Quick's software renderer draws them well and
    // spares the idle program an OpenGL context (with a software GL, the LLVM it loads and its
    // threads).
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);

    SingleInstance instance;
    if (!instance.tryAcquire()) {
        // Started again (from the menu, where there is no tray this is the only way in): the
        // running copy opens its popover.
        if (!instance.askRunningCopyToOpen())
            std::fputs("Dictane läuft bereits.\n", stderr);
        return 0;
    }

    // The desktop, the network and the microphone behind the program's interfaces.
    KeychainService::setStore(std::make_shared<LibsecretStore>());
    SecretServiceWatcher keyStoreWatcher;
    // Under Wayland the program runs through Xwayland: its hotkeys and paste reach X11 programs only.
    const bool waylandSession = DesktopSession::isWayland();
    X11Desktop desktop(X11Connection::open(), waylandSession);
    TimerScheduler scheduler;
    DBusFileViewer fileViewer;
    DBusNotifier notifier;
    auto transport = std::make_shared<CurlHttpTransport>();
    LocalTranscriptionService::shared().setHttpTransport(transport);
    limitMediaLibraryLogging();
    // FFmpeg's block limit holds for the recorder's encoder from the first recording on, not only
    // from the first decode.
    limitMediaLibraryMemory();
    auto ollama = std::make_shared<OllamaService>(transport);
    const ServiceCalls services = liveServiceCalls(transport);
    try {
        AppSupportPaths::ensureAppSupportDirectoryExists();
    } catch (const std::exception &error) {
        // Settings and history then stay in memory for this run; the program still works.
        qCWarning(dictaneLog) << "data folder:" << error.what();
    }
    // This is the one running copy now: whatever recordings and downloads exist are leftovers of
    // runs that did not end cleanly.
    LaunchCleanup::tidyDataFolder(AppSupportPaths::appSupportDirectory());
    QString recordings = AppSupportPaths::recordingsDirectory();
    std::optional<QTemporaryDir> fallbackRecordings;
    if (!ensureOwnPrivateDirectory(recordings)) {
        // Someone else's folder (or a link) under that name: a fresh private one for this run.
        qCWarning(dictaneLog) << "recordings folder is not private, using a new one:" << recordings;
        fallbackRecordings.emplace(QDir::tempPath() + QStringLiteral("/Dictane-XXXXXX"));
        recordings = fallbackRecordings->path();
    }
    LaunchCleanup::removeRecordings(recordings);
    // Versions before the private folder kept recordings in the temporary folder itself.
    LaunchCleanup::removeRecordings(QDir::tempPath());
    // An update that was downloaded but not installed before the program quit.
    LaunchCleanup::removeUpdateFolders(QDir::tempPath());

    AppState::Environment environment;
    environment.dataFolder = AppSupportPaths::appSupportDirectory();
    environment.clipboard = &desktop.clipboard;
    environment.keyInjector = &desktop.keys;
    environment.modifiers = &desktop.modifiers;
    environment.windows = &desktop.windows;
    environment.hotkeyGrabber = &desktop.hotkeys;
    environment.scheduler = &scheduler;
    environment.keyStoreWatcher = &keyStoreWatcher;
    environment.workflows
        = std::make_shared<LiveWorkflowLauncher>(PulseAudioCapture::factory(), services, recordings);
    environment.services = services;
    environment.localEngine = AppState::LocalEngine::live();
    environment.ollamaModels = [ollama] { return ollama->installedModels(); };
    environment.fileViewer = &fileViewer;
    environment.waylandSession = waylandSession;

    AppDelegate delegate(std::move(environment), compositingManagerRunning, &notifier);
    QObject::connect(&instance, &SingleInstance::openRequested, &delegate, &AppDelegate::openPopover);
    // Without a notification server the tray's own balloon carries the message.
    notifier.setFallback([&delegate](const QString &title, const QString &body) {
        if (delegate.statusItem())
            delegate.statusItem()->showMessage(title, body);
    });
    delegate.appState().updateService()->setHttpTransport(transport);
    delegate.applicationDidFinishLaunching();
    return QApplication::exec();
}
