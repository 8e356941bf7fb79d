/*
 * Turns a status into the tray icon's picture and tooltip. A new status resets the frame, restarts
 * or stops the timer and redraws; timer ticks and palette changes redraw from the same stored
 * status, frame and panel tone. A status may arrive before an icon is attached: it is kept, and
 * attaching draws it.
 */
#include "App/MenuBarStatusController.h"

#include "App/StatusIconEngine.h"
#include "App/TrayPanelTone.h"
#include "Features/MenuBar/MenuBarTexts.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QSystemTrayIcon>

using namespace std::chrono_literals;

MenuBarStatusController::MenuBarStatusController(bool waylandSession, QObject *parent)
    : QObject(parent)
    , m_waylandSession(waylandSession)
{
    connect(&m_animationTimer, &QTimer::timeout, this, [this] {
        // Frames run 0 to 3 and wrap: a recording cycle lasts 4 x 120 = 480 ms, a processing one 4
        // x 180 = 720 ms.
        m_animationFrame = (m_animationFrame + 1) % 4;
        renderCurrentStatus();
    });
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
}

void MenuBarStatusController::attach(QSystemTrayIcon *button)
{
    m_button = button;
    m_panelTone = trayPanelTone();
    renderCurrentStatus();
}

void MenuBarStatusController::update(const MenuBarStatus &status)
{
    m_currentStatus = status;
    // Reset before drawing, so that the new status does not start at the old one's frame.
    m_animationFrame = 0;
    configureAnimationIfNeeded();
    renderCurrentStatus();
}

std::optional<std::chrono::milliseconds> MenuBarStatusController::animationInterval() const
{
    if (!m_animationTimer.isActive())
        return std::nullopt;
    return m_animationTimer.intervalAsDuration();
}

QString MenuBarStatusController::tooltip(const MenuBarStatus &status, bool waylandSession)
{
    const QString name
        = status.workflowType() ? builtInName(*status.workflowType()) : QStringLiteral("Dictane");
    switch (status.kind()) {
    case MenuBarStatus::Kind::recording:
        return name + QStringLiteral(": Aufnahme läuft");
    case MenuBarStatus::Kind::processing:
        return name + QStringLiteral(": Verarbeitung läuft");
    case MenuBarStatus::Kind::success:
        return name + QStringLiteral(": Fertig");
    case MenuBarStatus::Kind::error:
        return name + QStringLiteral(": Fehler");
    case MenuBarStatus::Kind::idle:
        // As the main page says it: limited, and to what.
        if (waylandSession)
            return QStringLiteral("Dictane ist eingeschränkt — ") + MenuBarTexts::waylandStatusReason();
        return QStringLiteral("Dictane ist bereit");
    }
    return {};
}

bool MenuBarStatusController::eventFilter(QObject *watched, QEvent *event)
{
    // A filter on the application object sees the events of other objects too; just the
    // application's own palette change counts, and it is still passed on.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange) {
        m_panelTone = trayPanelTone();
        renderCurrentStatus();
    }
    return QObject::eventFilter(watched, event);
}

void MenuBarStatusController::renderCurrentStatus()
{
    // Null before attach() and again once the tray icon is destroyed, as QPointer clears itself.
    if (!m_button)
        return;
    // QIcon takes ownership of the engine, so nothing here deletes it.
    m_button->setIcon(QIcon(new StatusIconEngine(m_currentStatus, m_animationFrame, m_panelTone)));
    m_button->setToolTip(tooltip(m_currentStatus, m_waylandSession));
}

void MenuBarStatusController::configureAnimationIfNeeded()
{
    // Stopped first, so that the still states leave the timer inactive and animationInterval()
    // returns no value for them.
    m_animationTimer.stop();
    switch (m_currentStatus.kind()) {
    case MenuBarStatus::Kind::recording:
        startAnimation(120ms);
        break;
    case MenuBarStatus::Kind::processing:
        startAnimation(180ms);
        break;
    default:
        break;
    }
}

void MenuBarStatusController::startAnimation(std::chrono::milliseconds interval)
{
    m_animationTimer.setTimerType(Qt::PreciseTimer);
    m_animationTimer.start(interval);
}
