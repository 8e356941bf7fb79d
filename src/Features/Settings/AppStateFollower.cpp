/*
 * Moves a helper from one application state to the next: drops the old signals, connects the new,
 * then tells listeners.
 */
#include "Features/Settings/AppStateFollower.h"

AppStateFollower::AppStateFollower(QObject *parent)
    : QObject(parent)
{
}

void AppStateFollower::setAppState(AppState *appState)
{
    if (m_appState == appState)
        return;
    if (m_appState)
        disconnect(m_appState, nullptr, this, nullptr);
    m_appState = appState;
    if (m_appState)
        follow(*m_appState);
    emit appStateChanged();
}
