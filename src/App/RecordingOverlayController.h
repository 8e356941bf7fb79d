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
    /// How long a notice, or a failure told to a screen reader, stays on the card.
    static constexpr int noticeMs = 5000;
    /// How long the card tells a screen reader that a run succeeded.
    static constexpr int outcomeMs = 2500;
    /// How long, at most, the card waits after finish() to learn how the run ended: a paste takes
    /// up to 0.855 s.
    static constexpr int outcomeWaitMs = 2000;

    /// `compositing` tells whether windows can be translucent now; it is asked on every build.
    RecordingOverlayController(QQmlEngine &engine, Scheduler &scheduler, std::function<bool()> compositing,
        QObject *parent = nullptr);
    ~RecordingOverlayController() override;

    /// Shows the card bound to `appState` (used only when the card is built), centred on the
    /// screen under the pointer when it is not on screen yet, and fades it in.
    void show(QObject *appState);
    /// Fades a visible card out and drops it afterwards; otherwise nothing. A notice, or a card
    /// waiting for its outcome, stays until its time is up.
    void hide();
    /// The run the card shows has ended. A screen reader heard the card come: with one listening
    /// and the card on screen, the card stays, at most outcomeWaitMs, for showOutcome() to say how
    /// the run ended. Otherwise as hide().
    void finish();
    /// Whether the card waits after finish() to say how the run ended.
    bool awaitsOutcome() const { return m_outcomeWait.isPending(); }
    /// While the card awaits its outcome: shows `title` in place of the status and `detail` below
    /// it, for a run of `workflowType` (a raw name), for outcomeMs when it `succeeded`, else for
    /// noticeMs; then it fades out. Otherwise nothing. A show() replaces it.
    void showOutcome(QObject *appState, const QString &title, const QString &detail,
        const QString &workflowType, bool succeeded);
    /// Shows the card with `notice` in place of the live recording, such as why the recording of
    /// a run of `workflowType` (a raw name) ended by itself, for `noticeMs`; then it fades out.
    /// A show() replaces it.
    void showNotice(QObject *appState, const QString &notice, const QString &workflowType);

    /// The card's window while it exists.
    QQuickWindow *window() const;

    /// Tells whether a screen reader listens; by default whether Qt's accessibility is active.
    void setScreenReaderListening(std::function<bool()> listening) { m_screenReader = std::move(listening); }

    /// The outline of a card of `size` with corners of `radius`, as a window shape.
    static QRegion roundedShape(const QSize &size, qreal radius);

private:
    void build(QObject *appState);
    void centerOnActiveScreen();
    void fadeTo(qreal opacity, int durationMs);
    void shapeToCard();
    struct Notice {
        QString title;
        QString detail;
        QString workflowType;
        bool succeeded = false;
    };
    /// Shows the card with `notice` in place of the live view for `durationMs`, then fades it out.
    void present(QObject *appState, const Notice &notice, int durationMs);
    void setNotice(const Notice &notice);
    void fadeOut();

    QQmlEngine &m_engine;
    Scheduler &m_scheduler;
    std::function<bool()> m_compositing;
    std::function<bool()> m_screenReader;
    std::unique_ptr<QQuickView> m_panel;
    bool m_translucent = false;
    QPropertyAnimation *m_fade = nullptr;
    ScheduledTask m_fadeOutTask;
    ScheduledTask m_noticeTask;
    ScheduledTask m_outcomeWait;
};
