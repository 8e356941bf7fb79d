#pragma once

#include <QDBusServiceWatcher>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

/// One "open a file" request to the desktop's own file chooser through the XDG desktop portal
/// (org.freedesktop.portal.FileChooser on the session bus). The portal shows its dialog over
/// the given window and answers once the user has chosen or cancelled. Main thread only.
class PortalFileRequest : public QObject {
    Q_OBJECT

public:
    /// A named group of file-name patterns, such as "Audio (*.m4a *.mp3)".
    struct Filter {
        QString name;
        QStringList patterns;
    };

    static constexpr const char *service = "org.freedesktop.portal.Desktop";

    explicit PortalFileRequest(QObject *parent = nullptr);
    ~PortalFileRequest() override;

    /// Whether a portal runs on the session bus, or can be started there.
    static bool portalAvailable();

    /// Asks the portal for one existing file. `parentWindow` is the X11 window the dialog belongs
    /// to (0 for none). Either `chosen` (an empty URL when the user cancelled, or when the portal
    /// went away before it answered) or `failed` (the portal did not take the request) follows,
    /// once.
    void open(quintptr parentWindow, const QString &title, const QList<Filter> &filters);
    /// Gives the request up and closes the portal's dialog; no answer follows.
    void cancel();
    bool isOpen() const { return !m_requestPath.isEmpty(); }

signals:
    void chosen(const QUrl &url);
    void failed();

private slots:
    void handleResponse(uint response, const QVariantMap &results);

private:
    void listenAt(const QString &path);
    void stopListening();
    void portalOwnerChanged(const QString &oldOwner);

    QString m_requestPath;
    QDBusServiceWatcher m_portalWatcher;
};
