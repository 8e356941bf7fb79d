/*
 * Exercises the popover, the recording overlay and the tray icon on a real X display, with pointer
 * and keyboard input sent through xdotool so that it takes the same way as a user's. Window
 * changes arrive later than the calls that cause them, which is why the tests wait for a state
 * before they check it. Removal of the overlay runs on a scheduler advanced by hand, while its
 * fading runs in real time. The placement tests are pure arithmetic on rectangles, and the last
 * test works with lock files alone.
 */
#include "App/AppDelegate.h"
#include "App/PopoverWindow.h"
#include "App/QmlViews.h"
#include "App/RecordingOverlayController.h"
#include "App/SingleInstance.h"
#include "App/TrayIcon.h"
#include "Fakes/ManualScheduler.h"
#include "TestSupport.h"
#include "ViewFixture.h"

#include <QAccessible>
#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRasterWindow>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cmath>

#include <signal.h>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

/// Stands in for the application state in the views.
class ViewState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString page MEMBER page CONSTANT)
public:
    // CONSTANT promises QML that the value does not change, as the property has no change signal;
    // set it before a view reads it, if at all.
    QString page = QStringLiteral("main");
};

/// A plain white window of another kind that takes the focus and counts the clicks it gets.
class ClickWindow : public QRasterWindow {
public:
    // Lets a test tell a click that reached this window from one that was swallowed above it.
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent *) override { ++presses; }
    void paintEvent(QPaintEvent *) override
    {
        // The painter is a temporary and ends with the statement. The white matters: a test looks
        // for it through the corners of the overlay.
        QPainter(this).fillRect(QRect(QPoint(0, 0), size()), Qt::white);
    }
};

// Runs the tool to its end, for at most 10 seconds, and returns what it printed. No window events
// are handled meanwhile, so their effects show only in a later waitUntil(). A tool that fails to
// start yields an empty string.
QString xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The tool prints the window's number in decimal. Empty output turns into 0, which is no window's
// id, so comparisons with a real window then fail.
WId activeXWindow()
{
    return xdotool({ QStringLiteral("getactivewindow") }).toULongLong();
}

// Takes screen coordinates. Moving and clicking in one run keeps the two in order.
void clickAt(const QPoint &point)
{
    xdotool({ QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
        QStringLiteral("click"), QStringLiteral("1") });
}

// A failed ASSERT leaves only this helper; the calling test carries on.
void showFocused(ClickWindow &window, const QRect &geometry)
{
    window.setGeometry(geometry);
    window.show();
    window.requestActivate();
    // Qt and the display server learn of a focus change at different moments, so both must agree
    // before a test builds on it.
    ASSERT_TRUE(waitUntil([&] { return window.isActive() && activeXWindow() == window.winId(); }));
}

class Windows : public ::testing::Test {
protected:
    // When the assertion fails, GoogleTest does not run the test's body, so no test goes on
    // without a display.
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs the test session's display";
        prepareQmlEngine(engine);
    }

    // The engine and the state belong to the fixture and so outlive the windows that a test body
    // creates with them.
    QQmlEngine engine;
    ViewState state;
};

/// A tray host for the display: trayer, started when no tray is there yet and stopped with it.
class Tray {
public:
    ~Tray()
    {
        // The process is idle when a tray was there already, so a tray that this object did not
        // start is left alone.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            m_process.waitForFinished(5000);
        }
    }
    bool start()
    {
        if (QSystemTrayIcon::isSystemTrayAvailable())
            return true;
        // The bar lies along the top edge, at the right, 24 pixels high. The tray tests count on
        // an icon near the top of the screen.
        m_process.start(QStringLiteral("trayer"),
            { QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                QStringLiteral("--height"), QStringLiteral("24") });
        // A started process is not yet a tray: it first has to announce itself on the display,
        // which gets up to 10 seconds.
        return m_process.waitForStarted()
            && waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000);
    }

private:
    QProcess m_process;
};

/// Clicks the icon once the tray shows it whole on the screen, then waits for `reached`. The
/// tray maps the icon a moment after it reports a place and may still move it while it lays
/// itself out, so the click goes to the icon's window where the display server has it now.
bool clickTrayIcon(TrayIcon &tray, const std::function<bool()> &reached)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QWindow *icon = nullptr;
    const auto shown = [&] {
        // Reset at each poll, so that a window found earlier but hidden since is not clicked.
        icon = nullptr;
        // The geometry is empty until the tray has placed the icon, and can lie partly off the
        // screen while it is being moved.
        if (tray.geometry().isEmpty() || !screen.contains(tray.geometry()))
            return false;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            // Qt's window for a tray icon is a private class, so it can only be recognised by its
            // class name.
            if (widget->inherits("QSystemTrayIconSys") && widget->windowHandle()
                && widget->windowHandle()->isExposed())
                icon = widget->windowHandle();
        }
        return icon != nullptr;
    };
    if (!waitUntil(shown, 10000))
        return false;
    // With --window the coordinates count from the icon's own corner, so half its size is its
    // middle: (12, 12) for 24 x 24.
    xdotool({ QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(icon->winId()),
        QString::number(icon->width() / 2), QString::number(icon->height() / 2), QStringLiteral("click"),
        QStringLiteral("1") });
    return waitUntil(reached, 10000);
}

} // namespace

TEST(PopoverPlacement, StaysNextToTheIconAndOnTheScreen)
{
    const QRect screen(0, 0, 1280, 800);
    // What a panel leaves free: 24 pixels are taken at the top here, 30 at the bottom in the next
    // one.
    const QRect topPanel(0, 24, 1280, 776);
    const QRect bottomPanel(0, 0, 1280, 770);
    const QSize size(340, 480);
    struct Case {
        const char *what;
        // An empty rectangle stands for a tray that does not report where its icon is.
        QRect anchor;
        QPoint pointer;
        QRect available;
        QPoint expected;
    };
    // The popover is centred on the icon with a gap of 4: 612 - 170 = 442 across and 24 + 4 = 28
    // down, or 776 - 4 - 480 = 292 above it. At the right edge 1092 is held back to 1280 - 340 =
    // 940. Without an icon, a pointer on the panel gives the top left corner, limited to the free
    // area: (1100, 10) becomes (940, 24). Elsewhere it goes to the panel's right end, 4 pixels in
    // from both edges: 1280 - 340 - 4 = 936.
    const Case cases[] = {
        { "top panel: under the icon", QRect(600, 0, 24, 24), {}, screen, { 442, 28 } },
        { "bottom panel: above the icon", QRect(600, 776, 24, 24), {}, screen, { 442, 292 } },
        { "icon at the right edge", QRect(1250, 0, 24, 24), {}, screen, { 940, 28 } },
        { "icon at the left edge", QRect(0, 0, 24, 24), {}, screen, { 0, 28 } },
        { "no geometry, pointer on the top panel: at the pointer", QRect(), { 1100, 10 }, topPanel,
            { 940, 24 } },
        { "no geometry, pointer on the bottom panel", QRect(), { 100, 790 }, bottomPanel, { 100, 290 } },
        { "no geometry, pointer elsewhere, top panel: its right end", QRect(), { 100, 200 }, topPanel,
            { 936, 28 } },
        { "no geometry, bottom panel: its right end", QRect(), { 100, 200 }, bottomPanel, { 936, 286 } },
        { "no geometry, no panel: the top right corner", QRect(), { 100, 200 }, screen, { 936, 4 } },
    };
    for (const Case &c : cases)
        EXPECT_EQ(PopoverWindow::placement(c.anchor, c.pointer, screen, c.available, size), c.expected)
            << c.what;
    // A screen with an offset (the second of two) keeps the window on it.
    const QRect second(1280, 0, 1024, 768);
    // The second screen ends at 2304, so the centred 2042 is held back to 2304 - 340 = 1964.
    EXPECT_EQ(PopoverWindow::placement(QRect(2200, 0, 24, 24), {}, second, second, size), QPoint(1964, 28));
    // The free area equals the screen, so there is no panel for the pointer to be on; the corner
    // is used, 2304 - 340 - 4 = 1960.
    EXPECT_EQ(PopoverWindow::placement(QRect(), { 1300, 10 }, second, second, size), QPoint(1960, 4));
}

TEST(PopoverPlacement, KeepsClearOfTheIconAlsoWhereThePanelTakesNoRoom)
{
    const QRect screen(0, 0, 1280, 800);
    // Panels that reserve their room (a strut) shrink the available area; the cases without one
    // pass the whole screen although an icon sits at its edge.
    const QRect topPanel(0, 24, 1280, 776);
    const QRect bottomPanel(0, 0, 1280, 776);
    const QRect topIcon(600, 0, 24, 24);
    const QRect bottomIcon(600, 776, 24, 24);
    struct Case {
        const char *what;
        QRect anchor;
        QRect available;
        // The height that the page asks for, which can have a fraction: 400.4 makes a window of
        // 401.
        qreal pageHeight;
        QRect expected;
    };
    // Without a strut the icon itself limits the room: 800 - 28 = 772 below it, or 776 - 4 = 772
    // above. With a strut the page may fill the free 776, so the gap of 4 gives way and the window
    // starts at 24. For the icon at 300 there are 472 pixels below and 296 above: 400 fits below,
    // 600 fits neither and takes the 472.
    const Case cases[] = {
        { "no strut, top icon, tall page: under the icon, scrolling", topIcon, screen, 1500,
            { 442, 28, 340, 772 } },
        { "no strut, top icon, short page", topIcon, screen, 400.4, { 442, 28, 340, 401 } },
        { "no strut, bottom icon, tall page: above the icon", bottomIcon, screen, 1500,
            { 442, 0, 340, 772 } },
        { "no strut, bottom icon, short page", bottomIcon, screen, 480, { 442, 292, 340, 480 } },
        { "strut, top panel, tall page: the free part", topIcon, topPanel, 1500, { 442, 24, 340, 776 } },
        { "strut, bottom panel, tall page", bottomIcon, bottomPanel, 1500, { 442, 0, 340, 776 } },
        // A side panel without a strut: the side of the icon where the page fits, else the taller.
        { "no strut, icon high on a side panel, page fits below", QRect(0, 300, 24, 24), screen, 400,
            { 0, 328, 340, 400 } },
        { "no strut, icon low on a side panel, page fits above", QRect(0, 600, 24, 24), screen, 500,
            { 0, 96, 340, 500 } },
        { "no strut, page fits neither side: the taller", QRect(0, 300, 24, 24), screen, 600,
            { 0, 328, 340, 472 } },
        { "no strut, icon at the very bottom", QRect(600, 790, 24, 10), screen, 1500, { 442, 0, 340, 786 } },
    };
    for (const Case &c : cases) {
        const QRect frame = PopoverWindow::frame(c.anchor, {}, screen, c.available, c.pageHeight);
        EXPECT_EQ(frame, c.expected) << c.what;
        // Touching is allowed: a window from row 24 on does not intersect an icon that covers rows
        // 0 to 23.
        EXPECT_FALSE(frame.intersects(c.anchor)) << c.what;
    }
    // Without an anchor the whole free part is there to take.
    EXPECT_EQ(PopoverWindow::frame(QRect(), { 100, 200 }, screen, screen, 1500), QRect(936, 0, 340, 800));
    EXPECT_EQ(PopoverWindow::usableArea(QRect(), screen, 1500), screen);
}

TEST(PopoverPlacement, TheHeightIsThePagesUpToTheScreens)
{
    // Fractions are rounded up so that the page's last part is not cut off, and the result stays
    // between 1 and the available height.
    EXPECT_EQ(PopoverWindow::fittedHeight(412.2, 776), 413);
    EXPECT_EQ(PopoverWindow::fittedHeight(776, 776), 776);
    EXPECT_EQ(PopoverWindow::fittedHeight(1500, 776), 776);
    EXPECT_EQ(PopoverWindow::fittedHeight(0, 776), 1) << "an empty page still makes a window";
}

TEST_F(Windows, PopoverOpensWithFocusAndClosesWhenItLosesIt)
{
    // Declared before the popover, which uses its state, and therefore destroyed after it.
    ViewFixture views;
    views.open();
    PopoverWindow popover(engine, &views.state());
    // Set up before the first show, so that its count covers each close in this test.
    QSignalSpy closed(&popover, &PopoverWindow::closed);
    QQuickWindow *window = popover.window();
    ASSERT_NE(window->contentItem(), nullptr);
    auto *quit = window->contentItem()->findChild<QQuickItem *>(
        QStringLiteral("quitButton"), Qt::FindChildrenRecursively);
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->property("text").toString(), QStringLiteral("Beenden"));
    auto *mainPage = window->contentItem()->findChild<QQuickItem *>(
        QStringLiteral("mainPageSlot"), Qt::FindChildrenRecursively);
    ASSERT_NE(mainPage, nullptr);
    EXPECT_TRUE(mainPage->property("current").toBool());

    ClickWindow other;
    // The window ends at x = 349 and the popover starts at 442, so the click into its middle
    // further down cannot hit the popover.
    showFocused(other, QRect(50, 300, 300, 200));

    popover.show(QRect(600, 0, 24, 24));
    ASSERT_TRUE(waitUntil([&] { return window->isActive() && activeXWindow() == window->winId(); }));
    EXPECT_TRUE(popover.isShown());
    EXPECT_EQ(window->width(), PopoverWindow::contentWidth);
    EXPECT_TRUE(window->flags() & Qt::FramelessWindowHint);
    // The position is the one from the placement cases, (442, 28). It is awaited because the
    // window manager applies it later.
    EXPECT_TRUE(waitUntil([&] { return window->position() == QPoint(442, 28); }));

    // A click into another window takes the focus: the popover goes, like a menu.
    clickAt(other.geometry().center());
    ASSERT_TRUE(waitUntil([&] { return !popover.isShown(); }));
    EXPECT_EQ(closed.count(), 1);
    // Reading the mark also clears it, so the second call must answer false.
    EXPECT_TRUE(popover.takeFocusLossClose());
    EXPECT_FALSE(popover.takeFocusLossClose()) << "one click is kept from reopening it, not two";

    // Closing it directly reports the close once, and a second close nothing.
    popover.show(QRect());
    ASSERT_TRUE(waitUntil([&] { return window->isActive(); }));
    popover.performClose();
    popover.performClose();
    EXPECT_FALSE(popover.isShown());
    // The count was 1 before; two calls to performClose() may add only one.
    EXPECT_EQ(closed.count(), 2);
    // A close by the program is not a loss of focus and must not leave the mark, or the next click
    // on the icon would be ignored.
    EXPECT_FALSE(popover.takeFocusLossClose());
}

TEST_F(Windows, PopoverOpenedRightAfterItClosedKeepsTheFocusItGets)
{
    // An unset variable gives 0, which skips the test. Signals must go to the process of the test
    // session only.
    const pid_t windowManager = qEnvironmentVariableIntValue("DICTANE_TEST_WM_PID");
    if (windowManager <= 0)
        GTEST_SKIP() << "holds up the window manager: only inside scripts/test-session.sh";
    ViewFixture views;
    views.open();
    PopoverWindow popover(engine, &views.state());
    QSignalSpy closed(&popover, &PopoverWindow::closed);
    QQuickWindow *window = popover.window();
    popover.show(QRect());
    ASSERT_TRUE(waitUntil([&] { return window->isActive() && activeXWindow() == window->winId(); }));

    // Closed, and opened again before the report that it lost the focus has come through, on a
    // display whose window manager is slow to hand the focus to the new showing.
    popover.performClose();
    // Checked without waiting: the close is reported from within performClose().
    ASSERT_EQ(closed.count(), 1);
    // A stopped window manager cannot give the focus to the new showing, which keeps the window
    // inactive long enough for the late report to arrive.
    ASSERT_EQ(::kill(windowManager, SIGSTOP), 0);
    // If an assertion below ends the test early, this still wakes the window manager; left
    // stopped, it would hold up the tests after this one.
    auto resume = qScopeGuard([&] { ::kill(windowManager, SIGCONT); });
    popover.show(QRect());
    EXPECT_TRUE(popover.isShown());
    ASSERT_TRUE(waitUntil([&] { return !window->isActive(); })) << "the earlier showing kept the focus";
    ::kill(windowManager, SIGCONT);
    // The window manager already runs again, so the guard has nothing left to do.
    resume.dismiss();
    // Ends on either outcome, so that a wrongly closed popover is named by the next check instead
    // of by a timeout.
    ASSERT_TRUE(waitUntil([&] { return !popover.isShown() || (window->isVisible() && window->isActive()); }))
        << "it neither closed nor took the focus";
    EXPECT_TRUE(popover.isShown()) << "the late report of the earlier focus loss closed it";
    EXPECT_EQ(closed.count(), 1);
    EXPECT_EQ(activeXWindow(), window->winId());
}

TEST_F(Windows, PopoverTakesTheHeightOfItsPageUpToTheScreen)
{
    ViewFixture views;
    // No key and no paste permission: the setup card, the paste hint and the mode panel above the
    // rows, the tallest main page.
    views.keys.available = false;
    views.open();
    PopoverWindow popover(engine, &views.state());
    QQuickWindow *window = popover.window();
    // The root item's implicit height is what the page would like to have, whatever height the
    // window gets.
    QQuickItem *root = window->contentItem()->childItems().constFirst();
    const int available = QGuiApplication::primaryScreen()->availableGeometry().height();
    const auto pageHeight = [&] { return int(std::ceil(root->implicitHeight())); };

    // Under a bottom panel's icon: the window grows and shrinks upwards from there.
    popover.show(QRect(600, 776, 24, 24));
    ASSERT_TRUE(waitUntil([&] { return window->isExposed(); }));
    // The icon starts at 776 and the gap is 4, so the window's lower edge has to stay at 772 for
    // whatever height the page needs.
    ASSERT_TRUE(waitUntil([&] {
        return window->height() == pageHeight() && window->y() + window->height() == 772;
    })) << window->height()
        << " " << pageHeight();
    EXPECT_EQ(window->width(), 340);
    ASSERT_TRUE(ViewFixture::findVisible(window->contentItem(), QStringLiteral("setupCard")));
    // Every row and the footer are in view at once.
    const QStringList rows
        = { QStringLiteral("transcription"), QStringLiteral("textImprover"), QStringLiteral("dampfAblassen"),
              QStringLiteral("emojiText"), QStringLiteral("summarize"), QStringLiteral("translate") };
    for (const QString &type : rows) {
        QQuickItem *row
            = ViewFixture::findVisible(window->contentItem(), QStringLiteral("workflowRow_") + type);
        ASSERT_NE(row, nullptr) << qPrintable(type);
        // The row's lower edge is converted to window coordinates; beyond the window's height it
        // would be cut off.
        EXPECT_LE(row->mapToScene(QPointF(0, row->height())).y(), window->height()) << qPrintable(type);
    }
    QQuickItem *quit = ViewFixture::findVisible(window->contentItem(), QStringLiteral("quitButton"));
    ASSERT_NE(quit, nullptr);
    EXPECT_LE(quit->mapToScene(QPointF(0, quit->height())).y(), window->height());
    EXPECT_FALSE(ViewFixture::findVisible(window->contentItem(), QStringLiteral("pageScrollBar")))
        << "nothing to scroll";
    const int mainHeight = window->height();

    // A short page: a shorter window, still above the icon.
    views.state().setPage(PopoverPage::history);
    // The comparison with the main page's height keeps the wait from ending before the new page
    // has been laid out, when the old heights still match.
    ASSERT_TRUE(waitUntil([&] { return window->height() == pageHeight() && window->height() < mainHeight; }));
    EXPECT_TRUE(waitUntil([&] { return window->y() + window->height() == 772; }));

    // A page taller than the screen: as tall as the room above the icon allows (the test display
    // has no panel that takes room off it), and the page scrolls with its scroll bar in view.
    views.state().setPage(PopoverPage::settings);
    // Without a page taller than the screen, the checks on the limit and on the scroll bar would
    // prove nothing.
    ASSERT_TRUE(waitUntil([&] { return root->implicitHeight() > available; })) << root->implicitHeight();
    // From the top of the screen to the gap above the icon: 776 - 4 = 772.
    EXPECT_TRUE(waitUntil([&] { return window->height() == 772 && window->y() == 0; })) << window->height();
    EXPECT_TRUE(waitUntil(
        [&] { return ViewFixture::findVisible(window->contentItem(), QStringLiteral("pageScrollBar")); }));
}

TEST_F(Windows, OverlayAppearsWithoutTakingFocusAndLetsClicksThrough)
{
    ManualScheduler scheduler;
    // The callable tells the overlay whether a compositor is running; with true it fades in and
    // out.
    RecordingOverlayController overlay(engine, scheduler, [] { return true; });
    // Hiding before anything was shown must do nothing, in particular not build the card.
    overlay.hide();
    EXPECT_EQ(overlay.window(), nullptr) << "nothing is built before the first show";

    ClickWindow beneath;
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The window covers the screen except for a margin of 100, so the centred card lies over it
    // and the click below has a target.
    showFocused(beneath, screen.adjusted(100, 100, -100, -100));

    // The card appears on the screen under the pointer, so the pointer is put at a known place
    // first.
    xdotool({ QStringLiteral("mousemove"), QStringLiteral("640"), QStringLiteral("400") });
    overlay.show(&state);
    QQuickWindow *window = overlay.window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitUntil([&] { return window->isExposed(); }));
    overlay.show(&state);
    EXPECT_EQ(overlay.window(), window) << "recording, then processing: one card";

    EXPECT_TRUE(window->flags() & Qt::WindowTransparentForInput);
    EXPECT_TRUE(window->flags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_EQ(window->position(),
        QPoint(screen.x() + (screen.width() - window->width()) / 2,
            screen.y() + (screen.height() - window->height()) / 2));
    // The fade-in runs in real time, not on the scheduler, so it is waited for.
    EXPECT_TRUE(waitUntil([&] { return window->opacity() == 1.0; }));
    // The focus stays where it was.
    QCoreApplication::processEvents();
    EXPECT_TRUE(beneath.isActive());
    EXPECT_EQ(activeXWindow(), beneath.winId());

    // A click on the card reaches the window beneath it.
    clickAt(window->geometry().center());
    // Exactly one press: the click went through the card and arrived once.
    EXPECT_TRUE(waitUntil([&] { return beneath.presses == 1; }));
    EXPECT_EQ(activeXWindow(), beneath.winId());
}

TEST_F(Windows, OverlayFadesOutAndIsDroppedUnlessShownAgain)
{
    ManualScheduler scheduler;
    RecordingOverlayController overlay(engine, scheduler, [] { return true; });
    overlay.show(&state);
    QQuickWindow *first = overlay.window();
    ASSERT_TRUE(waitUntil([&] { return first->isExposed() && first->opacity() == 1.0; }));

    // Shown again within the fade-out: the same card stays and returns to full opacity.
    overlay.hide();
    EXPECT_TRUE(waitUntil([&] { return first->opacity() < 1.0; }));
    // The card would be removed 220 ms after hide(). At 100 ms the new show() has to cancel that;
    // the 500 ms that follow would otherwise carry it out.
    scheduler.advance(100ms);
    overlay.show(&state);
    scheduler.advance(500ms);
    EXPECT_EQ(overlay.window(), first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(waitUntil([&] { return first->opacity() == 1.0; }));

    // Left alone, it fades to nothing and is dropped just after.
    overlay.hide();
    EXPECT_TRUE(waitUntil([&] { return first->opacity() == 0.0; }));
    // 219 + 1 = 220 ms: the card must still exist just before the removal is due and be gone
    // exactly then.
    scheduler.advance(219ms);
    EXPECT_EQ(overlay.window(), first);
    scheduler.advance(1ms);
    // From here on `first` may point to a deleted window, so it is no longer used.
    EXPECT_EQ(overlay.window(), nullptr);
    overlay.hide();

    // The next show builds a new card on the screen under the pointer.
    overlay.show(&state);
    ASSERT_NE(overlay.window(), nullptr);
    EXPECT_TRUE(overlay.window()->isVisible());
}

TEST_F(Windows, OverlayWithoutCompositorIsOpaqueRoundAndGoesAtOnce)
{
    ClickWindow beneath;
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // White over the whole free area, so that the corner pixels read below have a known colour
    // behind them.
    showFocused(beneath, screen);
    xdotool({ QStringLiteral("mousemove"), QStringLiteral("640"), QStringLiteral("400") });
    ViewFixture views;
    views.open();
    ManualScheduler scheduler;
    RecordingOverlayController overlay(engine, scheduler, [] { return false; });
    overlay.show(&views.state());
    QQuickWindow *window = overlay.window();
    ASSERT_NE(window, nullptr);
    // Read at once, without waiting: there is no fade-in when opacity cannot be shown.
    EXPECT_EQ(window->opacity(), 1.0);
    EXPECT_EQ(window->color().alpha(), 255);

    // The window has the card's rounded shape: the corners show what lies beneath.
    ASSERT_TRUE(waitUntil([&] { return window->isExposed(); }));
    // The middle and the top edge's middle belong to the shape, while points one pixel in from two
    // opposite corners do not.
    EXPECT_TRUE(window->mask().contains(QPoint(window->width() / 2, window->height() / 2)));
    EXPECT_TRUE(window->mask().contains(QPoint(window->width() / 2, 1)));
    EXPECT_FALSE(window->mask().contains(QPoint(1, 1)));
    EXPECT_FALSE(window->mask().contains(QPoint(window->width() - 2, window->height() - 2)));
    // Window 0 means the whole screen, so this reads what is really displayed at the point,
    // whichever window drew it.
    const auto pixelAt = [](const QPoint &point) {
        return QColor(QGuiApplication::primaryScreen()
                          ->grabWindow(0, point.x(), point.y(), 1, 1)
                          .toImage()
                          .pixel(0, 0));
    };
    EXPECT_TRUE(waitUntil([&] {
        return pixelAt(window->geometry().topLeft() + QPoint(1, 1)) == QColor(Qt::white);
    })) << "the white window beneath shows through the corner";
    // The counterpart to the corner: the card itself is drawn, so the white there does not come
    // from a missing overlay.
    EXPECT_NE(pixelAt(window->geometry().topLeft() + QPoint(window->width() / 2, 3)), QColor(Qt::white));
    overlay.hide();
    EXPECT_EQ(overlay.window(), nullptr);
    // Nothing was put off: the card went within hide(), not by a delayed removal.
    EXPECT_EQ(scheduler.pendingCount(), 0);
}

TEST_F(Windows, TrayIconAppearsAndAClickReachesTheProgram)
{
    Tray trayer;
    // The tray has to be there before the icon is shown, or there is nothing to take it in.
    ASSERT_TRUE(trayer.start());
    TrayIcon tray;
    QSignalSpy clicked(&tray, &TrayIcon::clicked);
    // Only the size matters, not what the pixmap contains: an icon needs some picture to be shown.
    tray.button()->setIcon(QIcon(QPixmap(22, 22)));
    tray.show();
    EXPECT_TRUE(clickTrayIcon(tray, [&] { return clicked.count() > 0; })) << "the icon never took a click";
    EXPECT_LE(tray.geometry().top(), 24);

    const QList<QAction *> actions = tray.button()->contextMenu()->actions();
    QStringList texts;
    // Separators have no text and would add empty entries to the list.
    for (QAction *action : actions) {
        if (!action->isSeparator())
            texts << action->text();
    }
    EXPECT_EQ(texts, QStringList({ QStringLiteral("Dictane öffnen"), QStringLiteral("Beenden") }));
    QSignalSpy quit(&tray, &TrayIcon::quitRequested);
    // Relies on the order checked just above: quitting is the last entry.
    actions.last()->trigger();
    EXPECT_EQ(quit.count(), 1);
}

TEST_F(Windows, ATrayClickOpensThePopoverOnTheMainPage)
{
    Tray trayer;
    ASSERT_TRUE(trayer.start());
    ViewFixture views;
    // The key is stored before the launch, so that the row for transcription is available and the
    // main page opens instead of the onboarding.
    views.storeKey(QStringLiteral("sk-test-0123456789"));
    AppDelegate delegate(views.environment(), [] { return true; });
    delegate.applicationDidFinishLaunching();
    // The popover is built only when needed, so the pointer is null at first and has to be tested
    // before use.
    ASSERT_TRUE(clickTrayIcon(*delegate.statusItem(),
        [&] { return delegate.builtPopover() && delegate.builtPopover()->isShown(); }));

    QQuickWindow *window = delegate.builtPopover()->window();
    ASSERT_TRUE(waitUntil([&] { return window->isExposed(); }));
    auto *mainPage = window->contentItem()->findChild<QQuickItem *>(
        QStringLiteral("mainPageSlot"), Qt::FindChildrenRecursively);
    ASSERT_NE(mainPage, nullptr);
    EXPECT_TRUE(mainPage->property("current").toBool());
    const QList<QQuickItem *> rows
        = ViewFixture::findAll(window->contentItem(), QStringLiteral("workflowRow_transcription"));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(rows.first()->isVisible());
    EXPECT_TRUE(rows.first()->property("available").toBool());
}

TEST_F(Windows, TheKeyboardStaysOnItsControlThroughTheFileDialogAndARowsMenuAndIsAnnounced)
{
    // Accessibility is normally switched on by a screen reader; here the test does it, and
    // switches it off again at the end.
    QAccessible::setActive(true);
    ViewFixture views;
    views.storeKey(QStringLiteral("sk-test-0123456789"));
    views.open();
    views.state().historyService()->add(QStringLiteral("Erster Eintrag"), WorkflowType::transcription);
    views.state().setPage(PopoverPage::fileImport);
    PopoverWindow popover(engine, &views.state());
    QQuickWindow *window = popover.window();
    popover.show(QRect(600, 0, 24, 24));
    ASSERT_TRUE(waitUntil([&] { return window->isActive() && activeXWindow() == window->winId(); }));
    // Gives an empty name when no item has the focus.
    const auto focusedName = [&] {
        QQuickItem *focused = window->activeFocusItem();
        return focused ? focused->objectName() : QString();
    };
    // Keys as the user types them, through the display server to the window that has the focus.
    const auto key = [](const char *name) { xdotool({ QStringLiteral("key"), QString::fromLatin1(name) }); };
    // Presses Tab up to 20 times, and waits after each for the focus to move, so that keys do not
    // overtake the window and run past the target. A Tab that moves nothing costs 2 seconds and
    // counts as a try.
    const auto tabTo = [&](const QString &name) {
        for (int i = 0; i < 20 && focusedName() != name; ++i) {
            QQuickItem *before = window->activeFocusItem();
            key("Tab");
            waitUntil([&] { return window->activeFocusItem() != before; }, 2000);
        }
        return focusedName() == name;
    };

    // The file dialog, cancelled with Escape, gives the keyboard back to "Datei wählen …".
    ASSERT_TRUE(tabTo(QStringLiteral("chooseFileButton")));
    // The item is kept, not just its name, to prove later that the very same control has the focus
    // again.
    QQuickItem *choose = window->activeFocusItem();
    key("space");
    QWidget *dialog = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            // The dialog must be the active window before Escape is sent, since the key goes to
            // whichever window has the focus.
            dialog = QApplication::activeModalWidget();
            return dialog && dialog->isActiveWindow();
        },
        10000));
    key("Escape");
    ASSERT_TRUE(waitUntil([&] { return !dialog->isVisible(); }));
    // The dialog took the focus from the popover, which here must not count as a reason to close.
    EXPECT_TRUE(popover.isShown());
    ASSERT_TRUE(waitUntil([&] { return window->isActive(); }, 10000));
    EXPECT_TRUE(waitUntil([&] { return window->activeFocusItem() == choose; })) << qPrintable(focusedName());
    const QList<QQuickItem *> rings = ViewFixture::findAll(choose, QStringLiteral("focusRing"));
    ASSERT_FALSE(rings.isEmpty());
    EXPECT_TRUE(rings.first()->isVisible());

    // The history: Tab reaches the row; its menu, closed with Escape, gives the focus back to it.
    views.state().setPage(PopoverPage::history);
    ASSERT_TRUE(tabTo(QStringLiteral("historyRow")));
    QQuickItem *row = window->activeFocusItem();
    key("Menu");
    ASSERT_TRUE(waitUntil(
        [&] { return ViewFixture::findVisible(window->contentItem(), QStringLiteral("menuSurface")); }));
    key("Escape");
    ASSERT_TRUE(waitUntil(
        [&] { return !ViewFixture::findVisible(window->contentItem(), QStringLiteral("menuSurface")); }));
    EXPECT_TRUE(waitUntil([&] { return window->activeFocusItem() == row; })) << qPrintable(focusedName());
    // Escape closes the menu alone and must not reach the popover.
    EXPECT_TRUE(popover.isShown());

    // What a screen reader hears of the row and of its icon-only buttons.
    QAccessibleInterface *announced = QAccessible::queryAccessibleInterface(row);
    ASSERT_NE(announced, nullptr);
    EXPECT_EQ(announced->role(), QAccessible::ListItem);
    EXPECT_EQ(announced->text(QAccessible::Name), QStringLiteral("Erster Eintrag"));
    EXPECT_TRUE(announced->state().focused);
    const std::pair<const char *, const char *> buttons[]
        = { { "copyButton", "Kopieren" }, { "pasteButton", "Einfügen" }, { "deleteButton", "Löschen" } };
    for (const auto &[name, spoken] : buttons) {
        // value(0) gives null for an empty list, so a missing button fails the next assertion
        // instead of crashing.
        QQuickItem *button = ViewFixture::findAll(row, QString::fromLatin1(name)).value(0);
        ASSERT_NE(button, nullptr) << name;
        QAccessibleInterface *interface = QAccessible::queryAccessibleInterface(button);
        ASSERT_NE(interface, nullptr) << name;
        EXPECT_EQ(interface->role(), QAccessible::Button) << name;
        EXPECT_EQ(interface->text(QAccessible::Name), QString::fromUtf8(spoken)) << name;
    }
    popover.performClose();
    QAccessible::setActive(false);
}

TEST_F(Windows, TheFirstStartOpensThePopoverUnderTheIconOnceTheTrayHasPlacedIt)
{
    Tray trayer;
    ASSERT_TRUE(trayer.start());
    ViewFixture views;
    // No key has been stored, which is what makes this a first start and leads to the onboarding
    // page.
    AppDelegate delegate(views.environment(), [] { return true; });
    delegate.applicationDidFinishLaunching();
    // The first-start check runs on the next turn once the key store has answered, before the
    // tray has taken the icon in.
    ASSERT_TRUE(
        waitUntil([&] { return delegate.appState().keyStoreState() != APIKeyStore::State::reading; }));
    // Advancing by nothing runs what is due at once, here the check put off to the next turn.
    views.scheduler.advance(0ms);
    ASSERT_TRUE(waitUntil(
        [&] { return delegate.builtPopover() && delegate.builtPopover()->window()->isExposed(); }, 5000));
    EXPECT_EQ(delegate.appState().page(), PopoverPage::onboarding);
    const QRect icon = delegate.statusItem()->geometry();
    ASSERT_FALSE(icon.isEmpty());
    const QRect popover = delegate.builtPopover()->window()->geometry();
    // QRect::bottom() is the last row inside, hence the + 1 before the gap of 4: an icon in rows 0
    // to 23 puts the popover at 28.
    EXPECT_EQ(popover.top(), icon.bottom() + 1 + 4) << "under the icon";
    EXPECT_LE(popover.left(), icon.left());
    // Near the right edge the popover is held back on the screen, so it need not reach past an
    // icon that sticks out.
    EXPECT_GE(popover.right(), std::min(icon.right(), QGuiApplication::primaryScreen()->geometry().right()));
}

TEST(SingleInstance, OneCopyPerLockAndTakenOverWhenItsProcessIsGone)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("app.lock"));
    {
        // The inner block ends the first holder's life, which has to release the lock for the
        // attempt after it.
        SingleInstance first(path);
        ASSERT_TRUE(first.tryAcquire());
        const QFile::Permissions others
            = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
        EXPECT_FALSE(QFile::permissions(path) & others) << "the lock is the user's only";
        SingleInstance second(path);
        // Two objects in one process already exclude each other, so the test needs no second
        // program for this.
        EXPECT_FALSE(second.tryAcquire());
    }
    SingleInstance again(path);
    EXPECT_TRUE(again.tryAcquire());

    // A lock left behind by a process that died does not block the next start.
    const QString stale = folder.filePath(QStringLiteral("stale.lock"));
    QProcess holder;
    // A real process is started and killed to get a process id that was valid and now belongs to
    // nobody.
    holder.start(QStringLiteral("sleep"), { QStringLiteral("30") });
    ASSERT_TRUE(holder.waitForStarted());
    // Must be read while the process runs; QProcess gives 0 once it has finished.
    const qint64 deadPid = holder.processId();
    holder.kill();
    // Also collects the ended process. Until then it would remain as a zombie, and its id would
    // still look alive.
    holder.waitForFinished();
    QFile file(stale);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Names the dead process, this application and this machine, one per line. The host is this
    // one, so the id can be checked here.
    file.write(QByteArray::number(deadPid) + "\n" + QCoreApplication::applicationName().toUtf8() + "\n"
        + QSysInfo::machineHostName().toUtf8() + "\n");
    // Writes out what is buffered, so that the next attempt reads the complete file.
    file.close();
    SingleInstance afterCrash(stale);
    EXPECT_TRUE(afterCrash.tryAcquire());
}

#include "WindowsTest.moc"
