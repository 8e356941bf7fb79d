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
