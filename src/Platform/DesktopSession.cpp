#include "Platform/DesktopSession.h"

#include <QtGlobal>

bool DesktopSession::isWayland()
{
    return isWayland(qEnvironmentVariable("XDG_SESSION_TYPE"), qEnvironmentVariable("WAYLAND_DISPLAY"));
}

bool DesktopSession::isWayland(const QString &sessionType, const QString &waylandDisplay)
{
    // An empty WAYLAND_DISPLAY names no display to connect to.
    return sessionType.trimmed().compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0
        || !waylandDisplay.trimmed().isEmpty();
}
