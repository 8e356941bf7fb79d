#pragma once

#include "App/AppState.h"

#include <QObject>
#include <QPointer>
#include <QtQmlIntegration/qqmlintegration.h>

/// The base of the settings views' helpers: it holds the one application state the view gives it
/// and lets the helper follow the signals that change what it shows.
class AppStateFollower : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(AppState *appState READ appState WRITE setAppState NOTIFY appStateChanged)

public:
    AppState *appState() const { return m_appState; }
    /// Leaves the previous state's signals and follows the new one's.
    void setAppState(AppState *appState);

signals:
    /// Also sent when the state was given: everything the helper shows may have changed.
    void appStateChanged();

protected:
    explicit AppStateFollower(QObject *parent = nullptr);
    /// Connects the state's signals that change what the helper shows.
    virtual void follow(AppState &appState) = 0;

private:
    QPointer<AppState> m_appState;
};
