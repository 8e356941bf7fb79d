#include "Platform/TimerScheduler.h"
#include "Platform/X11/QtClipboard.h"
#include "Platform/X11/X11Connection.h"
#include "Platform/X11/X11KeyInjector.h"
#include "Platform/X11/X11ModifierState.h"
#include "Platform/X11/X11WindowSystem.h"
#include "Services/AccessibilityPermissionService.h"
#include "Services/PasteService.h"
#include "TestSupport.h"
#include "TestWindowProcess.h"
#include "Xdotool.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

// Last: Xlib's macros (None, Status, ...) would spoil the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

class X11PasteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        connection = X11Connection::open();
        if (!connection)
            GTEST_SKIP() << "no X11 display";
        keys = std::make_unique<X11KeyInjector>(connection, false);
        modifiers = std::make_unique<X11ModifierState>(connection);
        windows = std::make_unique<X11WindowSystem>(connection);
        permission = std::make_unique<AccessibilityPermissionService>(*keys);
        service
            = std::make_unique<PasteService>(clipboard, *keys, *modifiers, *windows, *permission, scheduler);
    }

    void TearDown() override { releaseTestKeys(); }

    /// Starts a window of another program and waits until the window manager has put it in front.
    std::unique_ptr<TestWindowProcess> startWindow(const QString &applicationClass)
    {
        auto window = std::make_unique<TestWindowProcess>(applicationClass);
        EXPECT_TRUE(window->isReady());
        EXPECT_TRUE(waitUntil([&] {
            auto active = windows->activeWindow();
            return active && active->processId == window->processId();
        })) << "the new window did not come to the front";
        return window;
    }

    std::shared_ptr<X11Connection> connection;
    QtClipboard clipboard;
    TimerScheduler scheduler;
    std::unique_ptr<X11KeyInjector> keys;
    std::unique_ptr<X11ModifierState> modifiers;
    std::unique_ptr<X11WindowSystem> windows;
    std::unique_ptr<AccessibilityPermissionService> permission;
    std::unique_ptr<PasteService> service;
};

TEST_F(X11PasteTest, TheActiveWindowNamesItsProgram)
{
    EXPECT_TRUE(keys->isAvailable()) << "XTEST is missing";
    auto editor = startWindow(QStringLiteral("DictaneTestEditor"));
    auto active = windows->activeWindow();
    ASSERT_TRUE(active);
    EXPECT_EQ(active->processId, editor->processId());
    EXPECT_EQ(active->windowId, editor->windowId());
    EXPECT_EQ(active->applicationId, QStringLiteral("DictaneTestEditor"));
    EXPECT_TRUE(windows->exists(*active));

    auto target = service->captureCurrentFrontmostApp();
    ASSERT_TRUE(target);
    EXPECT_EQ(target->processIdentifier, editor->processId());
    EXPECT_EQ(target->bundleIdentifier, QStringLiteral("DictaneTestEditor"));

    const ApplicationWindow closed = *active;
    editor.reset();
    EXPECT_TRUE(waitUntil([&] { return !windows->exists(closed); }));
}

TEST_F(X11PasteTest, HeldModifiersAreSeenButLockKeysAreNot)
{
    const std::vector<std::pair<QString, Qt::KeyboardModifiers>> cases {
        { "shift", Qt::ShiftModifier },
        { "ctrl", Qt::ControlModifier },
        { "alt", Qt::AltModifier },
        { "super", Qt::MetaModifier },
        { "ctrl+alt", Qt::ControlModifier | Qt::AltModifier },
    };
    for (const auto &[keys, expected] : cases) {
        xdotool({ "keydown", keys });
        EXPECT_EQ(modifiers->heldModifiers(), expected) << qPrintable(keys);
        xdotool({ "keyup", keys });
        EXPECT_EQ(modifiers->heldModifiers(), Qt::KeyboardModifiers()) << qPrintable(keys);
    }
    for (const char *lock : { "Caps_Lock", "Num_Lock" }) {
        xdotool({ "key", lock });
        EXPECT_EQ(modifiers->heldModifiers(), Qt::KeyboardModifiers()) << lock;
        xdotool({ "key", lock });
    }
}

TEST_F(X11PasteTest, NoTargetWhileAnOwnWindowIsInFront)
{
    QWidget own;
    own.resize(200, 100);
    own.show();
    own.activateWindow();
    ASSERT_TRUE(waitUntil([&] {
        auto active = windows->activeWindow();
        return active && active->processId == QCoreApplication::applicationPid();
    }));
    EXPECT_FALSE(service->captureCurrentFrontmostApp());
}

TEST_F(X11PasteTest, PastesIntoTheTargetAfterActivatingItAndWaitingForShift)
{
    auto editor = startWindow(QStringLiteral("DictaneTestEditor"));
    auto target = service->captureCurrentFrontmostApp();
    ASSERT_TRUE(target);
    auto other = startWindow(QStringLiteral("DictaneTestOther"));

    // The service looks at the keyboard before each attempt; it is watched, so that the test
    // knows when an attempt has found Shift held and let it be.
    struct WatchedModifiers final : ModifierState {
        explicit WatchedModifiers(const ModifierState &real)
            : real(real)
        { }
        Qt::KeyboardModifiers heldModifiers() const override
        {
            const Qt::KeyboardModifiers held = real.heldModifiers();
            if (held & Qt::ShiftModifier)
                ++readsWithShift;
            return held;
        }
        const ModifierState &real;
        mutable int readsWithShift = 0;
    } watched(*modifiers);
    PasteService paste(clipboard, *keys, watched, *windows, *permission, scheduler);

    xdotool({ "keydown", "shift" });
    EXPECT_TRUE(waitUntil([&] { return modifiers->heldModifiers() == Qt::ShiftModifier; }));
    const QString text = QStringLiteral("Grüße aus dem Test – ünd €");
    std::optional<bool> pasted;
    paste.pasteAtCursor(text, target, false, [&](bool sent) { pasted = sent; });
    // A second look is a try again after the first found Shift held.
    ASSERT_TRUE(waitUntil([&] { return watched.readsWithShift >= 2 || pasted; }));
    EXPECT_FALSE(pasted.has_value()) << "pasted while Shift was held";
    EXPECT_TRUE(editor->text().isEmpty()) << "pasted while Shift was held";

    xdotool({ "keyup", "shift" });
    EXPECT_TRUE(waitUntil([&] { return editor->text() == text; })) << qPrintable(editor->text());
    EXPECT_TRUE(other->text().isEmpty());
    auto active = windows->activeWindow();
    ASSERT_TRUE(active);
    EXPECT_EQ(active->processId, editor->processId()) << "the target was not activated";
    EXPECT_EQ(modifiers->heldModifiers(), Qt::KeyboardModifiers()) << "Control stayed down after the paste";
}

TEST_F(X11PasteTest, AWaylandSessionPastesIntoAnX11TargetAndLeavesTheRestOnTheClipboard)
{
    // Under Xwayland the window manager names X11 programs only; this display stands in for it.
    X11KeyInjector waylandKeys(connection, true);
    AccessibilityPermissionService waylandPermission(waylandKeys);
    PasteService paste(clipboard, waylandKeys, *modifiers, *windows, waylandPermission, scheduler);
    std::vector<bool> answers;
    QStringList told;
    QObject::connect(
        &paste, &PasteService::permissionChecked, [&](bool trusted) { answers.push_back(trusted); });
    QObject::connect(
        &paste, &PasteService::leftOnClipboard, [&](const QString &title, const QString &message) {
            told.append(title + QStringLiteral(": ") + message);
        });

    auto editor = startWindow(QStringLiteral("DictaneTestEditor"));
    auto target = paste.captureCurrentFrontmostApp();
    ASSERT_TRUE(target);
    std::optional<bool> pasted;
    paste.pasteAtCursor(QStringLiteral("in X11"), target, false, [&](bool sent) { pasted = sent; });
    EXPECT_TRUE(waitUntil([&] { return editor->text() == QStringLiteral("in X11"); }))
        << qPrintable(editor->text());
    EXPECT_EQ(pasted, true);
    EXPECT_TRUE(told.isEmpty());

    // A run started while a Wayland program had the focus remembered no target: even with an
    // X11 program in front now, the text only goes to the clipboard.
    pasted.reset();
    paste.pasteAtCursor(QStringLiteral("bleibt"), std::nullopt, false, [&](bool sent) { pasted = sent; });
    EXPECT_EQ(pasted, false);
    EXPECT_EQ(TestWindowProcess::readClipboard().value(QStringLiteral("text/plain")), QByteArray("bleibt"));
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].startsWith(QStringLiteral("Einfügen nicht möglich: In einer Wayland-Sitzung")))
        << qPrintable(told[0]);
    EXPECT_TRUE(told[0].contains(QStringLiteral("Zwischenablage"))) << qPrintable(told[0]);
    EXPECT_EQ(answers, (std::vector { true, true })) << "a refused permission shows the error mark";
    // A key typed now follows the first text directly: no Control+V went out before it.
    xdotool({ "type", "x" });
    EXPECT_TRUE(waitUntil([&] { return editor->text() == QStringLiteral("in X11x"); }))
        << qPrintable(editor->text());
}

TEST_F(X11PasteTest, AnActiveWindowThatIsNoProgramsIsNoTarget)
{
    // Under Xwayland the window manager names a window of its own as active, with the X focus in
    // it, while a Wayland program has the focus.
    Display *display = connection->display();
    const Window root = connection->rootWindow();
    const Atom activeAtom = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    XSetWindowAttributes attributes {};
    attributes.override_redirect = True;
    const Window stand = XCreateWindow(display, root, 0, 0, 10, 10, 0, CopyFromParent, InputOnly,
        CopyFromParent, CWOverrideRedirect, &attributes);
    XMapWindow(display, stand);
    const auto activeIsStand = [&] {
        std::optional<Window> named;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(
                display, root, activeAtom, 0, 1, False, XA_WINDOW, &type, &format, &count, &remaining, &data)
                == Success
            && data && count == 1)
            named = *reinterpret_cast<unsigned long *>(data);
        if (data)
            XFree(data);
        Window focus = 0;
        int revertTo = 0;
        XGetInputFocus(display, &focus, &revertTo);
        return named == stand && focus == stand;
    };
    // The test's window manager may answer the focus change by naming no window: then again,
    // until the state holds before and after the look.
    std::optional<ApplicationWindow> seen;
    const bool held = waitUntil([&] {
        connection->trapErrors([&] {
            XSetInputFocus(display, stand, RevertToPointerRoot, CurrentTime);
            XChangeProperty(display, root, activeAtom, XA_WINDOW, 32, PropModeReplace,
                reinterpret_cast<const unsigned char *>(&stand), 1);
        });
        if (!activeIsStand())
            return false;
        seen = windows->activeWindow();
        return activeIsStand();
    });
    XDestroyWindow(display, stand);
    const unsigned long none = 0;
    XChangeProperty(display, root, activeAtom, XA_WINDOW, 32, PropModeReplace,
        reinterpret_cast<const unsigned char *>(&none), 1);
    XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(display, False);

    ASSERT_TRUE(held) << "the window could not be made the active one";
    EXPECT_FALSE(seen) << "window " << seen->windowId;
}

TEST_F(X11PasteTest, WithoutTargetPastesIntoTheWindowInFront)
{
    auto editor = startWindow(QStringLiteral("DictaneTestEditor"));
    service->pasteAtCursor(QStringLiteral("ohne Ziel"), std::nullopt, false);
    EXPECT_TRUE(waitUntil([&] { return editor->text() == QStringLiteral("ohne Ziel"); }));
}

TEST_F(X11PasteTest, TheClipboardHoldsTheTextWithItsMarkersForOtherPrograms)
{
    auto *earlier = new QMimeData;
    earlier->setHtml(QStringLiteral("<b>vorher</b>"));
    QGuiApplication::clipboard()->setMimeData(earlier);

    service->writeSensitiveTextToPasteboard(QStringLiteral("geheim ä"));
    const auto formats = TestWindowProcess::readClipboard();

    EXPECT_EQ(formats.value(QStringLiteral("text/plain")), QStringLiteral("geheim ä").toUtf8());
    ASSERT_TRUE(formats.contains(QStringLiteral("org.nspasteboard.ConcealedType")));
    EXPECT_TRUE(formats.value(QStringLiteral("org.nspasteboard.ConcealedType")).isEmpty());
    EXPECT_EQ(formats.value(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));
    EXPECT_FALSE(formats.contains(QStringLiteral("text/html"))) << "the earlier content is still there";
}

TEST_F(X11PasteTest, AnEmptyTextLeavesTheClipboardAlone)
{
    service->copyToPasteboard(QStringLiteral("bleibt"));
    service->copyToPasteboard(QString());
    EXPECT_EQ(TestWindowProcess::readClipboard().value(QStringLiteral("text/plain")), QByteArray("bleibt"));
}

TEST_F(X11PasteTest, TheClipboardIsReadAsTextAndEmptied)
{
    clipboard.writeConcealedText(QStringLiteral("sk-aus der Zwischenablage"));
    EXPECT_EQ(clipboard.readText(), QStringLiteral("sk-aus der Zwischenablage"));

    clipboard.clear();
    EXPECT_EQ(clipboard.readText(), std::nullopt);
    EXPECT_TRUE(TestWindowProcess::readClipboard().isEmpty()) << "another program still reads the key";

    auto *picture = new QMimeData;
    picture->setImageData(QImage(4, 4, QImage::Format_RGB32));
    QGuiApplication::clipboard()->setMimeData(picture);
    EXPECT_EQ(clipboard.readText(), std::nullopt) << "an image is no text";
}

} // namespace
