#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQmlIntegration/qqmlintegration.h>

/// The main page's sentences that follow rules: the mode panel's second line, the line about
/// hotkeys that other programs hold and the kept recording's hint about the key.
class MenuBarTexts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    /// The mode panel's second line. `downloadProgress` is AppState's value (null while no
    /// download runs); `modelName` is the selected model's display name. While the model
    /// downloads it says that it is being installed: the progress block below it has the
    /// percentage.
    Q_INVOKABLE static QString modePanelSubtitle(bool secureLocalMode, const QVariant &downloadProgress,
        bool selectedModelInstalled, bool selectedModelDamaged, const QString &modelName);
    /// Why a workflow cannot start, as the main page shows it (`reason` is the state's): while
    /// the local model is being installed, that it is, not that it is missing or damaged.
    Q_INVOKABLE static QString shownReason(const QString &reason, bool installing);

    /// "Strg+Alt+T ist von einem anderen Programm belegt." for the workflow types (raw names) whose
    /// hotkey could not be grabbed, in the catalog's order; empty when there is none.
    Q_INVOKABLE static QString unregisteredHotkeysLine(const QStringList &workflowTypes);

    /// What a Wayland session keeps from working, for the launch notification and the main page.
    Q_INVOKABLE static QString waylandTitle();
    Q_INVOKABLE static QString waylandDetail();
    /// Why the main page's status reads "Eingeschränkt" in a Wayland session.
    Q_INVOKABLE static QString waylandStatusReason();
    /// Under a kept recording that waits for a key: that the stored key was refused, while one is
    /// stored, and when the recording can be sent again.
    Q_INVOKABLE static QString keptRecordingKeyHint(bool keyStored);
    /// The line above the workflow rows while they cannot start for want of the OpenAI key: in
    /// online mode with no key stored and none kept back by the key store (its banner names
    /// that); empty otherwise. The rows' tooltips say it too, but only to the pointer or the
    /// keyboard.
    Q_INVOKABLE static QString missingKeyLine(
        bool secureLocalMode, bool keyStored, const QString &keyStoreProblem);
    /// The gear's tooltip: "Einstellungen", and what its dot stands for while it carries one.
    Q_INVOKABLE static QString settingsToolTip(bool permissionGranted, bool waylandSession);
};
