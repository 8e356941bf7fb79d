#include "Services/AccessibilityPermissionService.h"

#include "Platform/KeyInjector.h"

AccessibilityPermissionService::AccessibilityPermissionService(const KeyInjector &injector, QObject *parent)
    : QObject(parent)
    , m_injector(injector)
{ }

QString AccessibilityPermissionService::messageTitle()
{
    return QStringLiteral("Einfügen nicht möglich");
}

bool AccessibilityPermissionService::isTrusted(bool promptIfNeeded)
{
    return check(promptIfNeeded && !m_hasPromptedThisSession);
}

bool AccessibilityPermissionService::requestPermission()
{
    return check(true);
}

bool AccessibilityPermissionService::check(bool prompt)
{
    // Marked before asking, whatever the answer, so that a trusted session never shows it later.
    if (prompt)
        m_hasPromptedThisSession = true;
    bool trusted = m_injector.isAvailable();
    if (prompt && !trusted)
        emit permissionMessage(messageTitle(), m_injector.unavailableReason());
    return trusted;
}
