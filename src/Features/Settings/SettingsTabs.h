#pragma once

#include <QObject>
#include <QtQmlIntegration/qqmlintegration.h>

class AppState;

/// The two tabs of the settings page and the one it opens on.
class SettingsTabs : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    enum Tab {
        customize, ///< "Anpassen"
        access,    ///< "Zugang"
    };
    Q_ENUM(Tab)

    /// What the choice looks at.
    struct Setup {
        bool permissionGranted = false;
        bool hasAPIKey = false;
        bool hasInstalledLocalModel = false;
        /// The running copy lies directly in the program's home, ~/Applications.
        bool installedInApplications = false;
    };

    /// "Zugang" while anything the program needs is missing: the paste permission, a way to
    /// transcribe (an API key or an installed local model), or its place in ~/Applications;
    /// otherwise "Anpassen".
    static Tab defaultTab(const Setup &setup);

    explicit SettingsTabs(QObject *parent = nullptr);

    /// The name the page knows a tab by: "customize" or "access".
    static QString name(Tab tab);

    /// On every appearance of the settings page: reads the paste permission again, then chooses
    /// the tab from the state as it is now; its name.
    Q_INVOKABLE QString tabOnAppear(AppState *appState) const;
};
