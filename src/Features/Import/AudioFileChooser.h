#pragma once

#include "App/AppState.h"
#include "Features/Import/PortalFileRequest.h"
#include "Views/WindowFocusHold.h"

#include <QFileDialog>
#include <QList>
#include <QPointer>
#include <QQuickItem>
#include <QStringList>
#include <QUrl>
#include <QtQmlIntegration/qqmlintegration.h>

/// How the import page gets its file: the desktop's own file chooser through the XDG desktop
/// portal where one runs, else Qt's open dialog (in German, with Qt's translations); or a drop.
/// Either way the file goes to `AppState.importAudioFile`; which files are finally taken is the
/// import controller's check, so the dialog offers the accepted extensions and "Alle Dateien".
///
/// While the dialog is open it holds the page's window open (FocusHold), so that the popover
/// does not close when the dialog takes the focus. The portal's dialog is another program's
/// window: while it is open, Escape is left to it rather than taken by a running dictation.
class AudioFileChooser : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppState *appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(bool dialogOpen READ isDialogOpen NOTIFY dialogOpenChanged)

public:
    explicit AudioFileChooser(QQuickItem *parent = nullptr);
    ~AudioFileChooser() override;

    AppState *appState() const { return m_appState; }
    void setAppState(AppState *appState);
    bool isDialogOpen() const { return m_open; }
    /// The open dialog, while there is one.
    QFileDialog *dialog() const { return m_dialog; }

    /// Opens the file dialog, modal, unless it is open; a chosen file is imported when the
    /// dialog closes, a cancel changes nothing.
    Q_INVOKABLE void pickFile();
    /// Imports the first dropped URL when it names a local file; anything else ends the import
    /// in the unreadable-file error. Further URLs are ignored.
    Q_INVOKABLE void handleDrop(const QList<QUrl> &urls);
    /// Whether a drag that offers these MIME formats may drop here: URLs, or audio or video
    /// data (which then fails as unreadable, having no file).
    Q_INVOKABLE static bool acceptsDragFormats(const QStringList &formats);

    /// The dialog's filters: the extensions the import accepts, then every file.
    static QList<PortalFileRequest::Filter> filters();
    /// The same as Qt's dialog writes them: "Name (*.a *.b)".
    static QStringList nameFilters();

signals:
    void appStateChanged();
    void dialogOpenChanged();

private:
    void holdWindow();
    void holdEscape();
    void openQtDialog();
    void dialogFinished(int result);
    void closeDialog();
    void chosen(const QUrl &url);

    QPointer<AppState> m_appState;
    QPointer<QFileDialog> m_dialog;
    PortalFileRequest m_portal;
    bool m_open = false;
    QPointer<FocusHold> m_hold;
    QPointer<HotkeyService> m_escapeHold;
};
