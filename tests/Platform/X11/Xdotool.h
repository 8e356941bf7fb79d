#pragma once

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

/// Types through the X server as a user would (xdotool sends its keys through XTEST).
inline void xdotool(const QStringList &arguments)
{
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0) << qPrintable(arguments.join(' '));
}

/// Lets go of every key a test may have left down, so that the next test starts clean.
inline void releaseTestKeys()
{
    QProcess::execute(QStringLiteral("xdotool"),
        { "keyup", "t", "r", "c", "s", "Escape", "shift", "alt", "ctrl", "super" });
}
