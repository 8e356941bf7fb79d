#include "Features/Import/AudioFileChooser.h"

#include "App/AppState.h"
#include "Services/FileImportController.h"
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

} // namespace

AudioFileChooser::AudioFileChooser(QQuickItem *parent)
    : QQuickItem(parent)
{ }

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

QStringList AudioFileChooser::nameFilters()
{
    QStringList extensions = TranscriptionService::supportedFileExtensions();
    extensions.sort();
    QStringList patterns;
    for (const QString &extension : extensions)
        patterns.append(QStringLiteral("*.") + extension);
    return {
        QStringLiteral("Audio- und Videodateien (%1)").arg(patterns.join(QLatin1Char(' '))),
        QStringLiteral("Alle Dateien (*)"),
    };
}

void AudioFileChooser::pickFile()
{
    if (m_dialog)
        return;
    auto *dialog = new AudioFileDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setWindowTitle(QStringLiteral("Audio-Datei wählen"));
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilters(nameFilters());
    dialog->setWindowModality(Qt::ApplicationModal);
    QQuickWindow *page = window();
    if (page) {
        // Above the popover, which stays on top of other windows, and held open while it shows.
        dialog->winId();
        if (QWindow *handle = dialog->windowHandle())
            handle->setTransientParent(page);
        m_hold = FocusHold::of(page);
        m_hold->acquire();
    }
    m_dialog = dialog;
    connect(dialog, &QDialog::finished, this, &AudioFileChooser::dialogFinished);
    emit dialogOpenChanged();
    dialog->open();
}

void AudioFileChooser::dialogFinished(int result)
{
    QUrl chosen;
    if (result == QDialog::Accepted && m_dialog && !m_dialog->selectedUrls().isEmpty())
        chosen = m_dialog->selectedUrls().constFirst();
    closeDialog();
    if (!chosen.isEmpty() && m_appState)
        m_appState->importAudioFile(chosen);
}

void AudioFileChooser::closeDialog()
{
    if (!m_dialog)
        return;
    QFileDialog *dialog = m_dialog;
    m_dialog = nullptr;
    disconnect(dialog, nullptr, this, nullptr);
    dialog->hide();
    dialog->deleteLater();
    if (m_hold)
        std::exchange(m_hold, nullptr)->release();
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
