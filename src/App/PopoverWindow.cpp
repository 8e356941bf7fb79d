#include "App/PopoverWindow.h"

#include "App/QmlViews.h"
#include "App/TrayIcon.h"
#include "Core/Logging.h"
#include "Views/AccessibleShowing.h"
#include "Views/WindowFocusHold.h"

#include <QCursor>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace {

// A tray click that closes the popover through the focus loss reaches the program a little
// after the loss itself.
constexpr qint64 focusLossGraceMs = 300;
// How long after a focus hold ends a focus loss is taken for the window manager's doing.
constexpr qint64 holdAftermathMs = 1000;
constexpr int anchorGap = 4;
constexpr int staleFocusWaitMs = 1000;

QScreen *screenAt(const QPoint &point)
{
    QScreen *screen = QGuiApplication::screenAt(point);
    return screen ? screen : QGuiApplication::primaryScreen();
}

} // namespace

PopoverWindow::PopoverWindow(QQmlEngine &engine, QObject *appState, QObject *parent)
    : QObject(parent)
    , m_view(std::make_unique<QQuickView>(&engine, nullptr))
{
    m_view->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    m_view->setTitle(QStringLiteral("Dictane"));
    // Hidden while a dictation pastes and shown again, its page made before it shows.
    AccessibleShowing::follow(m_view.get());
    m_view->setResizeMode(QQuickView::SizeRootObjectToView);
    m_view->resize(contentWidth, 480);
    m_view->setInitialProperties({ { QStringLiteral("appState"), QVariant::fromValue(appState) } });
    m_view->setSource(qmlViewUrl(QStringLiteral("MenuBarView.qml")));
    if (m_view->status() == QQuickView::Error) {
        for (const QQmlError &error : m_view->errors())
            qCWarning(dictaneLog) << "popover view:" << error.toString();
    }
    if (QQuickItem *page = m_view->rootObject()) {
        connect(page, &QQuickItem::implicitHeightChanged, this, &PopoverWindow::fitToPage);
        connect(page, SIGNAL(closeRequested()), this, SLOT(performClose()));
    }
    m_iconPlacementPoll.setInterval(50);
    connect(&m_iconPlacementPoll, &QTimer::timeout, this, [this] {
        const QRect place = m_waitingIcon ? m_waitingIcon->geometry() : QRect();
        if (place != m_iconPlace) {
            m_iconPlace = place;
            m_iconPlaceSince.start();
        }
        const bool settled = !place.isEmpty() && m_iconPlaceSince.elapsed() >= iconPlacementSettleMs;
        if (!settled && m_waitingIcon && m_iconPlacementWait.elapsed() < iconPlacementWaitMs)
            return;
        show(place);
    });
    // Closed a moment ago while it had the focus, the window still counts as focused until the
    // window system's report of that loss has come through (on X a little after the loss, later
    // on a busy machine). Shown again before then, that late report would close it at once: the
    // window waits for it, and at most staleFocusWaitMs.
    m_staleFocusWait.setSingleShot(true);
    m_staleFocusWait.setInterval(staleFocusWaitMs);
    connect(&m_staleFocusWait, &QTimer::timeout, this, &PopoverWindow::present);
    connect(m_view.get(), &QWindow::activeChanged, this, [this] {
        if (m_staleFocusWait.isActive() && !m_view->isActive()) {
            m_staleFocusWait.stop();
            present();
            return;
        }
        if (!m_view->isVisible() || m_view->isActive())
            return;
        // A file dialog of a page, or a drag from a file manager over a drop zone, takes the focus
        // for a while without the user leaving the popover.
        if (FocusHold::isHeld(m_view.get()))
            return;
        // Right after such a hold the window manager may still hand the focus on to another
        // program (the one focused before the dialog): take it back instead of closing.
        if (m_holdEnded.isValid() && m_holdEnded.elapsed() < holdAftermathMs) {
            m_view->requestActivate();
            return;
        }
        close(true);
    });
    connect(FocusHold::of(m_view.get()), &FocusHold::released, this, [this] {
        if (!m_view->isVisible())
            return;
        m_holdEnded.start();
        if (QGuiApplication::focusWindow() != m_view.get()) {
            m_view->raise();
            m_view->requestActivate();
        }
    });
}

PopoverWindow::~PopoverWindow() = default;

void PopoverWindow::show(const QRect &anchor)
{
    m_iconPlacementPoll.stop();
    m_waitingIcon = nullptr;
    m_anchor = anchor;
    m_pointer = QCursor::pos();
    if (!m_view->isVisible() && m_view->isActive()) {
        m_staleFocusWait.start();
        return;
    }
    present();
}

void PopoverWindow::present()
{
    m_staleFocusWait.stop();
    QScreen *screen = targetScreen();
    m_view->setScreen(screen);
    fitToPage();
    m_view->show();
    m_view->raise();
    m_view->requestActivate();
}

void PopoverWindow::showNextTo(TrayIcon *icon)
{
    const QRect place = icon ? icon->geometry() : QRect();
    if (!icon || !icon->mayStillBePlaced(iconPlacementWaitMs)) {
        show(place);
        return;
    }
    // The first start asks for the popover right after the icon went into the tray.
    m_waitingIcon = icon;
    m_iconPlace = place;
    m_iconPlaceSince.start();
    m_iconPlacementWait.start();
    m_iconPlacementPoll.start();
}

void PopoverWindow::performClose()
{
    m_iconPlacementPoll.stop();
    m_waitingIcon = nullptr;
    if (m_staleFocusWait.isActive()) {
        // Asked for and not on screen yet: it counted as shown, so it closes all the same.
        m_staleFocusWait.stop();
        m_focusLossClose.invalidate();
        emit closed();
        return;
    }
    close(false);
}

bool PopoverWindow::isShown() const
{
    return m_view->isVisible() || m_iconPlacementPoll.isActive() || m_staleFocusWait.isActive();
}

bool PopoverWindow::takeFocusLossClose()
{
    const bool justNow = m_focusLossClose.isValid() && m_focusLossClose.elapsed() < focusLossGraceMs;
    m_focusLossClose.invalidate();
    return justNow;
}

QQuickWindow *PopoverWindow::window() const
{
    return m_view.get();
}

void PopoverWindow::close(bool byFocusLoss)
{
    if (!m_view->isVisible())
        return;
    m_holdEnded.invalidate();
    if (byFocusLoss)
        m_focusLossClose.start();
    else
        m_focusLossClose.invalidate();
    m_view->hide();
    emit closed();
}

int PopoverWindow::fittedHeight(qreal pageHeight, int availableHeight)
{
    return std::max(1, std::min(int(std::ceil(pageHeight)), availableHeight));
}

QScreen *PopoverWindow::targetScreen() const
{
    return screenAt(m_anchor.isEmpty() ? m_pointer : m_anchor.center());
}

void PopoverWindow::fitToPage()
{
    QScreen *screen = m_view->isVisible() ? m_view->screen() : targetScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    QQuickItem *page = m_view->rootObject();
    const qreal wanted = page ? page->implicitHeight() : available.height();
    // Beside its anchor also when the page grows or shrinks: above a bottom panel's icon the
    // window grows upwards.
    const QRect geometry = frame(m_anchor, m_pointer, screen->geometry(), available, wanted);
    m_view->setGeometry(geometry);
    // A window that is not on screen gets no resize event to pass its size on to the page.
    if (page)
        page->setSize(QSizeF(geometry.size()));
}

QRect PopoverWindow::usableArea(const QRect &anchor, const QRect &available, int pageHeight)
{
    if (anchor.isEmpty() || !anchor.intersects(available))
        return available;
    // The free part reaches over the panel: the window keeps to one side of the icon, so that
    // the icon stays in view and takes the next click.
    QRect below(QPoint(available.left(), anchor.bottom() + 1 + anchorGap), available.bottomRight());
    QRect above(available.topLeft(), QPoint(available.right(), anchor.top() - 1 - anchorGap));
    below.setTop(std::min(below.top(), below.bottom() + 1));
    above.setTop(std::min(above.top(), above.bottom() + 1));
    if (below.height() >= pageHeight)
        return below;
    if (above.height() >= pageHeight)
        return above;
    return above.height() > below.height() ? above : below;
}

QRect PopoverWindow::frame(
    const QRect &anchor, const QPoint &pointer, const QRect &screen, const QRect &available, qreal pageHeight)
{
    const int wanted = int(std::ceil(pageHeight));
    const QRect area = usableArea(anchor, available, wanted);
    const QSize size(contentWidth, fittedHeight(wanted, area.height()));
    return { placement(anchor, pointer, screen, area, size), size };
}

QPoint PopoverWindow::placement(const QRect &anchor, const QPoint &pointer, const QRect &screen,
    const QRect &available, const QSize &size)
{
    QPoint origin;
    if (!anchor.isEmpty()) {
        origin.setX(anchor.x() + (anchor.width() - size.width()) / 2);
        const bool roomBelow = anchor.bottom() + anchorGap + size.height() <= available.bottom();
        origin.setY(roomBelow ? anchor.bottom() + 1 + anchorGap : anchor.top() - anchorGap - size.height());
    } else if (screen.contains(pointer) && !available.contains(pointer)) {
        // A click on an icon whose place the tray keeps to itself: the pointer is on it.
        origin = pointer;
    } else {
        // The tray lies at the trailing end of a panel; a panel is what takes room off the screen.
        const bool bottomPanel = available.bottom() < screen.bottom() && available.top() == screen.top();
        const bool leftPanel = available.left() > screen.left() && available.top() == screen.top()
            && available.bottom() == screen.bottom();
        origin.setX(
            leftPanel ? available.left() + anchorGap : available.right() + 1 - anchorGap - size.width());
        origin.setY(
            bottomPanel ? available.bottom() + 1 - anchorGap - size.height() : available.top() + anchorGap);
    }
    // Keep it whole on the screen; a screen smaller than the window shows its top-left part.
    origin.setX(std::max(available.left(), std::min(origin.x(), available.right() + 1 - size.width())));
    origin.setY(std::max(available.top(), std::min(origin.y(), available.bottom() + 1 - size.height())));
    return origin;
}
