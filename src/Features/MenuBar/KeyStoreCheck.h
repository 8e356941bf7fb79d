#pragma once

#include "Features/Settings/AppStateFollower.h"

#include <QString>
#include <QTime>
#include <QtQmlIntegration/qqmlintegration.h>

/// "Erneut prüfen" on the main page's key-store banner: asks the key store again and shows that it
/// did, also when the answer is the same as before: busy until the store answered (or did not in
/// time), then the time of the check.
class KeyStoreCheck : public AppStateFollower {
    Q_OBJECT
    QML_ELEMENT
    /// A check runs; the button waits for it.
    Q_PROPERTY(bool checking READ checking NOTIFY changed)
    /// "Erneut geprüft um 14:05:09." once a check answered; empty before.
    Q_PROPERTY(QString checkedText READ checkedText NOTIFY changed)

public:
    explicit KeyStoreCheck(QObject *parent = nullptr);

    bool checking() const { return m_checking; }
    QString checkedText() const;

    /// Reads the key store again; nothing while a check runs.
    Q_INVOKABLE void start();

signals:
    void changed();

protected:
    void follow(AppState &appState) override;

private:
    bool m_checking = false;
    QTime m_checkedAt;
};
