#include "Features/MenuBar/KeyStoreCheck.h"

KeyStoreCheck::KeyStoreCheck(QObject *parent)
    : AppStateFollower(parent)
{ }

QString KeyStoreCheck::checkedText() const
{
    if (!m_checkedAt.isValid())
        return {};
    return QStringLiteral("Erneut geprüft um %1.").arg(m_checkedAt.toString(QStringLiteral("HH:mm:ss")));
}

void KeyStoreCheck::start()
{
    if (m_checking || !appState())
        return;
    m_checking = true;
    emit changed();
    appState()->recheckKeyStore(this, [this] {
        m_checking = false;
        m_checkedAt = QTime::currentTime();
        emit changed();
    });
}

void KeyStoreCheck::follow(AppState &)
{
    // What it shows comes from its own checks.
}
