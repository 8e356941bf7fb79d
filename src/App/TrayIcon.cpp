#include "App/TrayIcon.h"

TrayIcon::TrayIcon(QObject *parent)
    : QObject(parent)
{
    m_menu.addAction(QStringLiteral("Dictane öffnen"), this, &TrayIcon::openRequested);
    m_menu.addSeparator();
    m_menu.addAction(QStringLiteral("Beenden"), this, &TrayIcon::quitRequested);
    m_icon.setContextMenu(&m_menu);
    connect(&m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A quick second click arrives as a double click; it toggles like any other click.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            emit clicked();
    });
}

QRect TrayIcon::geometry() const
{
    return m_icon.geometry();
}

bool TrayIcon::mayStillBePlaced(int withinMs) const
{
    return m_shown.isValid() && m_shown.elapsed() < withinMs && QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::show()
{
    m_icon.show();
    m_shown.start();
}

void TrayIcon::showMessage(const QString &title, const QString &message)
{
    m_icon.showMessage(title, message, QSystemTrayIcon::Warning);
    emit messageShown(title, message);
}
