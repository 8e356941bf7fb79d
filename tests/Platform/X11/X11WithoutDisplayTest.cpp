/*
 * Checks the X11 backends without a display, where calls must report failure instead of crashing,
 * and checks that session detection and the paste messages agree on whether the session is
 * Wayland. The first test hands the Wayland flag to the injector directly. The second sets the two
 * environment variables through a guard that puts them back, then compares the answers given under
 * them. Both judge a message by whether it contains the word "Wayland".
 */
#include "Platform/DesktopSession.h"
#include "Platform/X11/X11Desktop.h"
#include "Services/AccessibilityPermissionService.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(X11WithoutDisplayTest, EveryBackendIsInertAndPastingSaysWhy)
{
    // The flag is passed in, so both wordings are tested whatever session the tests run in.
    for (bool wayland : { true, false }) {
        X11Desktop desktop(nullptr);
        X11KeyInjector keys(nullptr, wayland);
        EXPECT_EQ(desktop.hotkeys.grab(1, Qt::Key_T, Qt::ControlModifier | Qt::AltModifier),
            HotkeyGrabber::GrabResult::unavailable);
        desktop.hotkeys.ungrab(1);
        EXPECT_FALSE(desktop.windows.activeWindow());
        EXPECT_FALSE(desktop.windows.exists(ApplicationWindow { 1, 1, {} }));
        desktop.windows.activate(ApplicationWindow { 1, 1, {} });
        EXPECT_EQ(desktop.modifiers.heldModifiers(), Qt::KeyboardModifiers());
        EXPECT_FALSE(keys.sendPaste());

        AccessibilityPermissionService permission(keys);
        // Stays empty if no message arrives. On the X11 pass an empty text would satisfy the
        // "Wayland" comparison, so the "Zwischenablage" check is what catches a missing message.
        QString shown;
        QObject::connect(&permission, &AccessibilityPermissionService::permissionMessage,
            [&](const QString &, const QString &message) { shown = message; });
        EXPECT_FALSE(permission.isTrusted(true));
        EXPECT_EQ(shown.contains(QStringLiteral("Wayland")), wayland) << qPrintable(shown);
        EXPECT_TRUE(shown.contains(QStringLiteral("Zwischenablage"))) << qPrintable(shown);
    }
}

} // namespace

namespace {

/// Sets or clears an environment variable for the life of the object.
class ScopedEnvironment {
public:
    // The old value is read before set() overwrites it. An empty optional removes the variable,
    // while an empty byte array sets it to nothing; the cases below need that difference.
    ScopedEnvironment(const char *name, const std::optional<QByteArray> &value)
        : m_name(name)
        , m_previous(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt)
    {
        set(value);
    }
    ~ScopedEnvironment() { set(m_previous); }

private:
    void set(const std::optional<QByteArray> &value)
    {
        if (value)
            qputenv(m_name, *value);
        else
            qunsetenv(m_name);
    }

    // Just the pointer is stored, so the name must outlive the object, as a string literal does.
    const char *m_name;
    std::optional<QByteArray> m_previous;
};

TEST(DesktopSessionTest, TheLaunchAndThePasteTellAWaylandSessionTheSameWay)
{
    struct Case {
        std::optional<QByteArray> sessionType;
        std::optional<QByteArray> waylandDisplay;
        bool wayland;
    };
    const Case cases[] = {
        { "x11", std::nullopt, false },
        { std::nullopt, std::nullopt, false },
        { "wayland", std::nullopt, true },
        { "Wayland", std::nullopt, true },
        { "tty", "wayland-0", true },
        { "x11", "wayland-1", true },
        // Set but empty names no display.
        { "x11", "", false },
        { std::nullopt, "", false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.sessionType.value_or("(unset)")) + " / "
            + std::string(c.waylandDisplay.value_or("(unset)")));
        // Both guards last until the end of the loop body, so no case sees the values of the one
        // before.
        ScopedEnvironment sessionType("XDG_SESSION_TYPE", c.sessionType);
        ScopedEnvironment display("WAYLAND_DISPLAY", c.waylandDisplay);
        EXPECT_EQ(DesktopSession::isWayland(), c.wayland);
        // The paste keeps to the X11 programs on the same answer the launch tells the user.
        X11Desktop desktop(nullptr);
        // Comparing for equality also fails a message that names Wayland in an X11 session.
        EXPECT_EQ(desktop.keys.unavailableReason().contains(QStringLiteral("Wayland")), c.wayland)
            << qPrintable(desktop.keys.unavailableReason());
        EXPECT_EQ(desktop.keys.untargetedPasteReason().contains(QStringLiteral("Wayland")), c.wayland)
            << qPrintable(desktop.keys.untargetedPasteReason());
    }
}

} // namespace
