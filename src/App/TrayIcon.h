#pragma once

#include <QElapsedTimer>
#include <QMenu>
#include <QObject>
#include <QRect>
#include <QSystemTrayIcon>

/// The program's item in the panel's tray. A click asks for the popover; where the tray host
/// does not pass clicks on, its context menu offers "Dictane öffnen" and "Beenden". Main thread
/// only.
class TrayIcon : public QObject {
    Q_OBJECT

public:
    explicit TrayIcon(QObject *parent = nullptr);

    /// The icon itself, for the status controller that draws it.
    QSystemTrayIcon *button() { return &m_icon; }
    /// Where the icon is on screen; empty when the tray does not tell.
    QRect geometry() const;
    /// Whether the icon went into a tray a moment ago (`withinMs`), so that the tray may still be
    /// placing it and its geometry may come.
    bool mayStillBePlaced(int withinMs) const;
    /// Puts the icon into the tray, if there is one.
    void show();

    /// A desktop notification from the tray icon, for messages that must reach the user
    /// without the popover.
    void showMessage(const QString &title, const QString &message);

signals:
    /// The icon was clicked.
    void clicked();
    /// "Dictane öffnen" was chosen in the context menu.
    void openRequested();
    /// "Beenden" was chosen in the context menu.
    void quitRequested();
    /// A notification went out (whether a tray host shows it or not).
    void messageShown(const QString &title, const QString &message);

private:
    QSystemTrayIcon m_icon;
    QMenu m_menu;
    QElapsedTimer m_shown;
};
