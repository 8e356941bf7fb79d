#include "Platform/X11/X11Desktop.h"
#include "Services/AccessibilityPermissionService.h"

#include <gtest/gtest.h>

namespace {

TEST(X11WithoutDisplayTest, EveryBackendIsInertAndPastingSaysWhy)
{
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
        QString shown;
        QObject::connect(&permission, &AccessibilityPermissionService::permissionMessage,
            [&](const QString &, const QString &message) { shown = message; });
        EXPECT_FALSE(permission.isTrusted(true));
        EXPECT_EQ(shown.contains(QStringLiteral("Wayland")), wayland) << qPrintable(shown);
        EXPECT_TRUE(shown.contains(QStringLiteral("Zwischenablage"))) << qPrintable(shown);
    }
}

} // namespace
