#include "App/PopoverWindow.h"

#include "App/QmlViews.h"
#include "Core/Logging.h"
#include "Views/WindowFocusHold.h"

#include <QCursor>
#include <QGuiApplication>
#include <QQuickView>
#include <QScreen>

#include <algorithm>

namespace {

// A tray click that closes the popover through the focus loss reaches the program a little
// after the loss itself.
constexpr qint64 focusLossGraceMs = 300;
// How long after a focus hold ends a focus loss is taken for the window manager's doing.
constexpr qint64 holdAftermathMs = 1000;
constexpr int anchorGap = 4;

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
    m_view->setResizeMode(QQuickView::SizeRootObjectToView);
    m_view->resize(contentSize);
    m_view->setInitialProperties({ { QStringLiteral("appState"), QVariant::fromValue(appState) } });
    m_view->setSource(qmlViewUrl(QStringLiteral("MenuBarView.qml")));
    if (m_view->status() == QQuickView::Error) {
        for (const QQmlError &error : m_view->errors())
            qCWarning(dictaneLog) << "popover view:" << error.toString();
    }
    connect(m_view.get(), &QWindow::activeChanged, this, [this] {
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
    const QPoint pointer = QCursor::pos();
    QScreen *screen = screenAt(anchor.isEmpty() ? pointer : anchor.center());
    const QRect available = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), contentSize);
    m_view->setScreen(screen);
    m_view->setPosition(placement(anchor, pointer, available, contentSize));
    m_view->show();
    m_view->raise();
    m_view->requestActivate();
}

void PopoverWindow::performClose()
{
    close(false);
}

bool PopoverWindow::isShown() const
{
    return m_view->isVisible();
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

QPoint PopoverWindow::placement(
    const QRect &anchor, const QPoint &pointer, const QRect &available, const QSize &size)
{
    QPoint origin;
    if (anchor.isEmpty()) {
        origin = pointer;
    } else {
        origin.setX(anchor.x() + (anchor.width() - size.width()) / 2);
        const bool roomBelow = anchor.bottom() + anchorGap + size.height() <= available.bottom();
        origin.setY(roomBelow ? anchor.bottom() + 1 + anchorGap : anchor.top() - anchorGap - size.height());
    }
    // Keep it whole on the screen; a screen smaller than the window shows its top-left part.
    origin.setX(std::max(available.left(), std::min(origin.x(), available.right() + 1 - size.width())));
    origin.setY(std::max(available.top(), std::min(origin.y(), available.bottom() + 1 - size.height())));
    return origin;
}
