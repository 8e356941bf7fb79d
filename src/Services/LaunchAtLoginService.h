#pragma once

#include "Services/InstallFolder.h"

#include <QObject>
#include <QString>

#include <optional>

/// Starting the program at login, through the desktop's autostart file
/// ($XDG_CONFIG_HOME/autostart/app.dictane.mac.desktop) whose Exec starts the running copy's
/// bin/dictane. The service mirrors the file and states its condition in one German sentence for
/// the access tab's switch. Each view makes its own instance. Main thread only.
class LaunchAtLoginService : public QObject {
    Q_OBJECT
    /// The file is there (starting the program, or switched off by the desktop).
    Q_PROPERTY(bool isEnabled READ isEnabled NOTIFY isEnabledChanged)
    Q_PROPERTY(QString helperText READ helperText NOTIFY helperTextChanged)
    /// The failure of the last change; empty when there is none.
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)

public:
    /// What the autostart file says.
    enum class Status {
        notRegistered,    ///< there is no file
        enabled,          ///< the file starts an executable that exists
        requiresApproval, ///< the desktop switched the file off (Hidden=true)
        notFound,         ///< the executable that the file starts is gone
        notAvailable,     ///< the file or its folder cannot be read
    };
    Q_ENUM(Status)

    explicit LaunchAtLoginService(QObject *parent = nullptr);
    explicit LaunchAtLoginService(InstallPlaces places, QObject *parent = nullptr);

    bool isEnabled() const { return m_isEnabled; }
    QString helperText() const { return m_helperText; }
    QString errorText() const { return m_errorText; }

    /// Reads the file again into isEnabled and helperText; errorText stays. The constructor runs it.
    Q_INVOKABLE void refresh();
    /// Writes the file for the running copy, or removes it; then refreshes. A failure sets
    /// errorText; the next call clears it first. Writing needs a running install folder.
    Q_INVOKABLE void setEnabled(bool enabled);

    /// The autostart file in `autostartFolder`.
    static QString autostartFile(const QString &autostartFolder);
    /// The condition of the autostart file in `autostartFolder`.
    static Status status(const QString &autostartFolder);
    /// Points an existing autostart file at `executable`, keeping its other lines (a move makes
    /// the old copy's path stale). No file: nothing to do. Returns the failure, if any.
    static std::optional<QString> retarget(const QString &autostartFolder, const QString &executable);
    /// Removes the autostart file; a missing file is no failure. Returns the failure, if any.
    static std::optional<QString> unregister(const QString &autostartFolder);

signals:
    void isEnabledChanged();
    void helperTextChanged();
    void errorTextChanged();

private:
    void setErrorText(const QString &text);

    InstallPlaces m_places;
    bool m_isEnabled = false;
    QString m_helperText;
    QString m_errorText;
};
