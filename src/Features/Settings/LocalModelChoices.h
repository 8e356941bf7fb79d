#pragma once

#include "Features/Settings/AppStateFollower.h"

#include <QObject>
#include <QUrl>
#include <QVariantList>
#include <QtQmlIntegration/qqmlintegration.h>

/// The local speech model section of the customize tab: the models the picker offers, the selected
/// one and whether it is installed or its file damaged, the status sentence and the model's page.
/// The store is looked at anew whenever the selection, the installed models or a download change.
class LocalModelChoices : public AppStateFollower {
    Q_OBJECT
    QML_ELEMENT
    /// The picker's entries: { id, label }, the label "Whisper Small · Installiert",
    /// "· Beschädigt" or "· Nicht installiert".
    Q_PROPERTY(QVariantList options READ options NOTIFY changed)
    /// The selected model's index among the options; -1 when it is none of them.
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY changed)
    Q_PROPERTY(bool selectedInstalled READ selectedInstalled NOTIFY changed)
    /// The selected model's file is there but damaged: it needs installing again.
    Q_PROPERTY(bool selectedDamaged READ selectedDamaged NOTIFY changed)
    /// The line beside the status icon.
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    /// The selected model's page on the model hub.
    Q_PROPERTY(QUrl modelPageUrl READ modelPageUrl NOTIFY changed)

public:
    explicit LocalModelChoices(QObject *parent = nullptr);

    QVariantList options() const;
    int selectedIndex() const;
    bool selectedInstalled() const;
    bool selectedDamaged() const;
    QString statusText() const;
    QUrl modelPageUrl() const;

    /// Stores the chosen model as the selected one (saved at once); starts no download.
    Q_INVOKABLE void select(const QString &modelName);

signals:
    void changed();

protected:
    void follow(AppState &appState) override;

private:
    /// The selected model's name: blank means the small model.
    QString selected() const;
};
