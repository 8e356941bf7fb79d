#include "Features/Import/AudioFileChooser.h"

#include "App/AppState.h"
#include "Services/FileImportController.h"
#include "Services/HotkeyService.h"
#include "Services/TranscriptionService.h"
#include "Views/WindowFocusHold.h"

#include <QFileDialog>
#include <QQuickWindow>

#include <utility>

namespace {

/// Hands the focus back to the window it belongs to before it goes: a window manager that sees
/// the focused dialog vanish may give the focus to another program instead, which would close
/// the popover.
class AudioFileDialog : public QFileDialog {
public:
    void done(int result) override
    {
        if (QWindow *handle = windowHandle(); handle && handle->transientParent())
            handle->transientParent()->requestActivate();
        QFileDialog::done(result);
    }
};

const QString dialogTitle = QStringLiteral("Audio-Datei wählen");

} // namespace

AudioFileChooser::AudioFileChooser(QQuickItem *parent)
    : QQuickItem(parent)
{
    connect(&m_portal, &PortalFileRequest::chosen, this, [this](const QUrl &url) {
        closeDialog();
        chosen(url);
    });
    // A portal that does not take the request: Qt's own dialog instead.
    connect(&m_portal, &PortalFileRequest::failed, this, [this] {
        closeDialog();
        openQtDialog();
    });
}

AudioFileChooser::~AudioFileChooser()
{
    closeDialog();
}

void AudioFileChooser::setAppState(AppState *appState)
{
    if (m_appState == appState)
        return;
    m_appState = appState;
    emit appStateChanged();
}

QList<PortalFileRequest::Filter> AudioFileChooser::filters()
{
    QStringList extensions = TranscriptionService::supportedFileExtensions();
    extensions.sort();
    QStringList patterns;
    for (const QString &extension : extensions)
        patterns.append(QStringLiteral("*.") + extension);
    return {
        { QStringLiteral("Audio- und Videodateien"), patterns },
        { QStringLiteral("Alle Dateien"), { QStringLiteral("*") } },
    };
}

QStringList AudioFileChooser::nameFilters()
{
    QStringList named;
    for (const PortalFileRequest::Filter &filter : filters())
        named.append(QStringLiteral("%1 (%2)").arg(filter.name, filter.patterns.join(QLatin1Char(' '))));
    return named;
}

void AudioFileChooser::pickFile()
{
    if (isDialogOpen())
        return;
    if (!PortalFileRequest::portalAvailable()) {
        openQtDialog();
        return;
    }
    holdWindow();
    holdEscape();
    m_open = true;
    QQuickWindow *page = window();
    m_portal.open(page ? page->winId() : 0, dialogTitle, filters());
    emit dialogOpenChanged();
}

void AudioFileChooser::holdWindow()
{
    // Held open while the dialog shows, as the dialog takes the focus.
    if (QQuickWindow *page = window(); page && !m_hold) {
        m_hold = FocusHold::of(page);
        m_hold->acquire();
    }
}

void AudioFileChooser::holdEscape()
{
    // The global Escape of a running dictation would take the key from the portal's dialog, which
    // then stays open while the dictation is cancelled.
    if (m_appState && !m_escapeHold) {
        m_escapeHold = &m_appState->hotkeyService();
        m_escapeHold->holdEscapeForDialog();
    }
}

void AudioFileChooser::openQtDialog()
{
    auto *dialog = new AudioFileDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setWindowTitle(dialogTitle);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilters(nameFilters());
    dialog->setWindowModality(Qt::ApplicationModal);
    // Qt's own dialog, never one a platform theme would bring from another toolkit: its windows
    // are the program's, so Escape there closes the dialog and leaves a dictation alone.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    if (QQuickWindow *page = window()) {
        // Above the popover, which stays on top of other windows.
        dialog->winId();
        if (QWindow *handle = dialog->windowHandle())
            handle->setTransientParent(page);
    }
    holdWindow();
    m_open = true;
    m_dialog = dialog;
    connect(dialog, &QDialog::finished, this, &AudioFileChooser::dialogFinished);
    emit dialogOpenChanged();
    dialog->open();
}

void AudioFileChooser::dialogFinished(int result)
{
    QUrl url;
    if (result == QDialog::Accepted && m_dialog && !m_dialog->selectedUrls().isEmpty())
        url = m_dialog->selectedUrls().constFirst();
    closeDialog();
    chosen(url);
}

void AudioFileChooser::chosen(const QUrl &url)
{
    if (!url.isEmpty() && m_appState)
        m_appState->importAudioFile(url);
}

void AudioFileChooser::closeDialog()
{
    if (!m_open)
        return;
    m_open = false;
    m_portal.cancel();
    if (QFileDialog *dialog = std::exchange(m_dialog, nullptr)) {
        disconnect(dialog, nullptr, this, nullptr);
        dialog->hide();
        dialog->deleteLater();
    }
    if (m_hold)
        std::exchange(m_hold, nullptr)->release();
    if (m_escapeHold)
        std::exchange(m_escapeHold, nullptr)->releaseEscapeForDialog();
    emit dialogOpenChanged();
}

void AudioFileChooser::handleDrop(const QList<QUrl> &urls)
{
    if (!m_appState)
        return;
    if (!urls.isEmpty() && urls.constFirst().isLocalFile()) {
        m_appState->importAudioFile(urls.constFirst());
        return;
    }
    m_appState->fileImportController()->setPhase(
        FileImportPhase::error(FileImportController::unreadableFileMessage()));
}

bool AudioFileChooser::acceptsDragFormats(const QStringList &formats)
{
    for (const QString &format : formats) {
        if (format == QLatin1String("text/uri-list") || format.startsWith(QLatin1String("audio/"))
            || format.startsWith(QLatin1String("video/")))
            return true;
    }
    return false;
}
