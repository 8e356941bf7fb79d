#pragma once

#include "App/MenuBarStatus.h"
#include "App/MenuBarStatusIconRenderer.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>

class QSystemTrayIcon;

/// Keeps the tray icon and its tooltip in step with the status: draws every frame of the
/// recording and processing animations and the still pictures of the other states. Main thread
/// only.
class MenuBarStatusController : public QObject {
    Q_OBJECT

public:
    /// In a Wayland session (`waylandSession`) the idle tooltip says what still works there.
    explicit MenuBarStatusController(bool waylandSession = false, QObject *parent = nullptr);

    /// Shows the current status on `button` from now on; the icon is not owned.
    void attach(QSystemTrayIcon *button);
    /// Shows `status`, starting its animation at the first frame.
    void update(const MenuBarStatus &status);

    MenuBarStatus currentStatus() const { return m_currentStatus; }
    int animationFrame() const { return m_animationFrame; }
    /// The time between two frames while an animation runs; none while the picture stands still.
    std::optional<std::chrono::milliseconds> animationInterval() const;

    /// The tooltip of `status`; it names the workflow by its fixed name, never a custom one.
    /// Idle in a Wayland session, Dictane is limited rather than ready.
    static QString tooltip(const MenuBarStatus &status, bool waylandSession = false);
    /// How light the tray's panel is, where the tray says so: the icon's outline follows it.
    /// Asked again when the desktop's colours change.
    MenuBarStatusIconRenderer::PanelTone panelTone() const { return m_panelTone; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void renderCurrentStatus();
    void configureAnimationIfNeeded();
    void startAnimation(std::chrono::milliseconds interval);

    QPointer<QSystemTrayIcon> m_button;
    QTimer m_animationTimer;
    int m_animationFrame = 0;
    MenuBarStatus m_currentStatus;
    bool m_waylandSession = false;
    MenuBarStatusIconRenderer::PanelTone m_panelTone = MenuBarStatusIconRenderer::PanelTone::unknown;
};
