#pragma once

#include <QDateTime>
#include <QObject>

#include <optional>

/// The self-updater. For now it stays idle: it never checks, downloads or installs anything.
/// Main thread only.
class UpdateService : public QObject {
    Q_OBJECT
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)

public:
    enum class Phase { idle };
    Q_ENUM(Phase)

    explicit UpdateService(QObject *parent = nullptr);

    Phase phase() const { return m_phase; }
    /// When the last check finished; none before the first.
    std::optional<QDateTime> lastCheck() const { return m_lastCheck; }

    /// The check with automatic installation that runs once after launch; returns at once and
    /// reports only through phase().
    Q_INVOKABLE void autoUpdateOnLaunch();

signals:
    void phaseChanged();

private:
    Phase m_phase = Phase::idle;
    std::optional<QDateTime> m_lastCheck;
};
