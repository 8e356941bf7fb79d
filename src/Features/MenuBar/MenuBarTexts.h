#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQmlIntegration/qqmlintegration.h>

/// The main page's sentences that follow rules: the mode panel's second line and the line about
/// hotkeys that other programs hold.
class MenuBarTexts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    /// The mode panel's second line. `downloadProgress` and `downloadStatusText` are AppState's
    /// values (null while no download runs, resp. no status); `modelName` is the selected model's
    /// display name.
    Q_INVOKABLE static QString modePanelSubtitle(bool secureLocalMode, const QVariant &downloadProgress,
        const QVariant &downloadStatusText, bool selectedModelInstalled, bool selectedModelDamaged,
        const QString &modelName);

    /// "Strg+Alt+T ist von einem anderen Programm belegt." for the workflow types (raw names) whose
    /// hotkey could not be grabbed, in the catalog's order; empty when there is none.
    Q_INVOKABLE static QString unregisteredHotkeysLine(const QStringList &workflowTypes);

    /// What a Wayland session keeps from working, for the launch notification and the main page.
    Q_INVOKABLE static QString waylandTitle();
    Q_INVOKABLE static QString waylandDetail();
    /// Why the main page's status reads "Eingeschränkt" in a Wayland session.
    Q_INVOKABLE static QString waylandStatusReason();
    /// The gear's tooltip: "Einstellungen", and what its dot stands for while it carries one.
    Q_INVOKABLE static QString settingsToolTip(bool permissionGranted, bool waylandSession);
};
