#pragma once

#include "Platform/ScheduledTask.h"

#include <QObject>
#include <QRegion>

#include <functional>
#include <memory>

class QPropertyAnimation;
class QQmlEngine;
class QQuickView;
class QQuickWindow;
class Scheduler;

/// Owner of the floating card shown while a dictation records or is processed: a frameless
/// window above all others that takes no focus and lets every click through. It is built on
/// the first show(), fades in and out, and is dropped once it has faded out. Without a
/// compositing manager it appears and goes at once, is opaque, and the window itself takes the
/// card's rounded shape (an X11 shape mask), so that no square corners show. Main thread only.
class RecordingOverlayController : public QObject {
    Q_OBJECT

public:
    static constexpr int fadeInMs = 150;
    static constexpr int fadeOutMs = 200;
    /// Just past the fade-out, so that the card leaves the screen only when it is invisible.
    static constexpr int removeAfterMs = 220;
    /// How long a notice stays on the card.
    static constexpr int noticeMs = 5000;

    /// `compositing` tells whether windows can be translucent now; it is asked on every build.
    RecordingOverlayController(QQmlEngine &engine, Scheduler &scheduler, std::function<bool()> compositing,
        QObject *parent = nullptr);
    ~RecordingOverlayController() override;

    /// Shows the card bound to `appState` (used only when the card is built), centred on the
    /// screen under the pointer when it is not on screen yet, and fades it in.
    void show(QObject *appState);
    /// Fades a visible card out and drops it afterwards; otherwise nothing. A notice stays until
    /// its time is up.
    void hide();
    /// Shows the card with `notice` in place of the live recording, such as why the recording of
    /// a run of `workflowType` (a raw name) ended by itself, for `noticeMs`; then it fades out.
    /// A show() replaces it.
    void showNotice(QObject *appState, const QString &notice, const QString &workflowType);

    /// The card's window while it exists.
    QQuickWindow *window() const;

    /// The outline of a card of `size` with corners of `radius`, as a window shape.
    static QRegion roundedShape(const QSize &size, qreal radius);

private:
    void build(QObject *appState);
    void centerOnActiveScreen();
    void fadeTo(qreal opacity, int durationMs);
    void shapeToCard();
    void setNotice(const QString &notice, const QString &workflowType = {});
    void fadeOut();

    QQmlEngine &m_engine;
    Scheduler &m_scheduler;
    std::function<bool()> m_compositing;
    std::unique_ptr<QQuickView> m_panel;
    bool m_translucent = false;
    QPropertyAnimation *m_fade = nullptr;
    ScheduledTask m_fadeOutTask;
    ScheduledTask m_noticeTask;
};
