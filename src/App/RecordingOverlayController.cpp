#include "App/RecordingOverlayController.h"

#include "App/QmlViews.h"
#include "Core/Logging.h"
#include "Platform/Scheduler.h"
#include "Views/AccessibleShowing.h"

#include <QAccessible>
#include <QCursor>
#include <QGuiApplication>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>

#include <chrono>

RecordingOverlayController::RecordingOverlayController(
    QQmlEngine &engine, Scheduler &scheduler, std::function<bool()> compositing, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_scheduler(scheduler)
    , m_compositing(std::move(compositing))
    , m_screenReader([] { return QAccessible::isActive(); })
{ }

RecordingOverlayController::~RecordingOverlayController()
{
    m_fadeOutTask.cancel();
    m_noticeTask.cancel();
    m_outcomeWait.cancel();
}

QQuickWindow *RecordingOverlayController::window() const
{
    return m_panel.get();
}

void RecordingOverlayController::show(QObject *appState)
{
    m_fadeOutTask.cancel();
    m_fadeOutTask = {};
    m_noticeTask.cancel();
    m_noticeTask = {};
    m_outcomeWait.cancel();
    m_outcomeWait = {};
    if (!m_panel)
        build(appState);
    setNotice({});
    if (!m_panel->isVisible()) {
        centerOnActiveScreen();
        m_panel->setOpacity(m_translucent ? 0.0 : 1.0);
        m_panel->show();
    }
    fadeTo(1.0, fadeInMs);
}

void RecordingOverlayController::showNotice(
    QObject *appState, const QString &notice, const QString &workflowType)
{
    present(appState, { .detail = notice, .workflowType = workflowType }, noticeMs);
}

void RecordingOverlayController::finish()
{
    if (!m_screenReader() || !m_panel || !m_panel->isVisible() || m_noticeTask.isPending()) {
        hide();
        return;
    }
    if (QQuickItem *root = m_panel->rootObject()) {
        root->setProperty("noticeWorkflowType", root->property("workflowType"));
        root->setProperty("awaitingOutcome", true);
    }
    m_outcomeWait.cancel();
    m_outcomeWait = m_scheduler.schedule(std::chrono::milliseconds(outcomeWaitMs), this, [this] {
        m_outcomeWait = {};
        fadeOut();
    });
}

void RecordingOverlayController::showOutcome(QObject *appState, const QString &title, const QString &detail,
    const QString &workflowType, bool succeeded)
{
    if (!m_outcomeWait.isPending())
        return;
    present(appState,
        { .title = title, .detail = detail, .workflowType = workflowType, .succeeded = succeeded },
        succeeded ? outcomeMs : noticeMs);
}

void RecordingOverlayController::present(QObject *appState, const Notice &notice, int durationMs)
{
    show(appState);
    setNotice(notice);
    m_noticeTask = m_scheduler.schedule(std::chrono::milliseconds(durationMs), this, [this] {
        m_noticeTask = {};
        fadeOut();
    });
}

void RecordingOverlayController::setNotice(const Notice &notice)
{
    if (QQuickItem *root = m_panel ? m_panel->rootObject() : nullptr) {
        root->setProperty("awaitingOutcome", false);
        root->setProperty("noticeWorkflowType", notice.workflowType);
        root->setProperty("noticeSucceeded", notice.succeeded);
        root->setProperty("noticeTitle", notice.title);
        root->setProperty("notice", notice.detail);
    }
}

void RecordingOverlayController::hide()
{
    // The end of the run that the notice explains must not take the notice away unread, nor the
    // end of the run take the card that waits to say how it ended.
    if (!m_noticeTask.isPending() && !m_outcomeWait.isPending())
        fadeOut();
}

void RecordingOverlayController::fadeOut()
{
    if (!m_panel || !m_panel->isVisible())
        return;
    m_fadeOutTask.cancel();
    if (!m_translucent) {
        // Nothing can fade: the card goes at once.
        m_fadeOutTask = {};
        m_panel.reset();
        m_fade = nullptr;
        return;
    }
    fadeTo(0.0, fadeOutMs);
    m_fadeOutTask = m_scheduler.schedule(std::chrono::milliseconds(removeAfterMs), this, [this] {
        m_fade = nullptr;
        m_panel.reset();
    });
}

void RecordingOverlayController::build(QObject *appState)
{
    m_translucent = m_compositing && m_compositing();
    m_panel = std::make_unique<QQuickView>(&m_engine, nullptr);
    // Bypassing the window manager keeps the card on every desktop and above full-screen windows
    // and guarantees that it never receives the focus; clicks pass through it.
    m_panel->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
        | Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput | Qt::X11BypassWindowManagerHint);
    m_panel->setTitle(QStringLiteral("Dictane"));
    AccessibleShowing::follow(m_panel.get());
    if (m_translucent) {
        QSurfaceFormat format = m_panel->format();
        format.setAlphaBufferSize(8);
        m_panel->setFormat(format);
        m_panel->setColor(Qt::transparent);
    }
    m_panel->setResizeMode(QQuickView::SizeViewToRootObject);
    m_panel->setInitialProperties({ { QStringLiteral("appState"), QVariant::fromValue(appState) } });
    m_panel->setSource(qmlViewUrl(QStringLiteral("RecordingOverlayView.qml")));
    if (m_panel->status() == QQuickView::Error) {
        for (const QQmlError &error : m_panel->errors())
            qCWarning(dictaneLog) << "overlay view:" << error.toString();
    }
    if (QQuickItem *root = m_panel->rootObject(); root && !m_translucent) {
        // Without translucency the window's own background is the card's colour, made opaque,
        // and the window is cut to the card's shape.
        QColor card = root->property("color").value<QColor>();
        card.setAlpha(255);
        m_panel->setColor(card);
        connect(m_panel.get(), &QWindow::widthChanged, this, &RecordingOverlayController::shapeToCard);
        connect(m_panel.get(), &QWindow::heightChanged, this, &RecordingOverlayController::shapeToCard);
        shapeToCard();
    }
    m_fade = new QPropertyAnimation(m_panel.get(), "opacity", m_panel.get());
}

QRegion RecordingOverlayController::roundedShape(const QSize &size, qreal radius)
{
    QPainterPath outline;
    outline.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), radius, radius);
    return QRegion(outline.toFillPolygon().toPolygon());
}

void RecordingOverlayController::shapeToCard()
{
    QQuickItem *root = m_panel ? m_panel->rootObject() : nullptr;
    if (!root)
        return;
    m_panel->setMask(roundedShape(m_panel->size(), root->property("radius").toReal()));
}

void RecordingOverlayController::centerOnActiveScreen()
{
    const QPoint pointer = QCursor::pos();
    QScreen *screen = QGuiApplication::screenAt(pointer);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    m_panel->setScreen(screen);
    m_panel->setPosition(available.x() + (available.width() - m_panel->width()) / 2,
        available.y() + (available.height() - m_panel->height()) / 2);
}

void RecordingOverlayController::fadeTo(qreal opacity, int durationMs)
{
    if (!m_translucent || !m_fade) {
        m_panel->setOpacity(1.0);
        return;
    }
    m_fade->stop();
    m_fade->setDuration(durationMs);
    m_fade->setStartValue(m_panel->opacity());
    m_fade->setEndValue(opacity);
    m_fade->start();
}
