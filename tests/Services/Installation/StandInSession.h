#pragma once

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

/// One start of the stand-in program, as it noted it.
struct StandInStart {
    QString executable;
    qint64 pid = 0;
    bool locked = false;
    QString display;
    QString mark;
    QStringList arguments;
};

/// A temporary root for install folders of the stand-in program (tests/Services/Installation/
/// InstallStandIn.cpp), its lock and its notes. Copies it started that keep running are ended
/// when the session ends.
class StandInSession {
public:
    StandInSession();
    ~StandInSession();

    /// The root folder, canonical.
    QString root() const { return m_root; }

    /// Places the stand-in as `folder`/bin/dictane and returns that path.
    QString installAt(const QString &folder) const;

    /// Starts a copy with `arguments`; its environment is this process's with the stand-in's root
    /// and `mark`.
    std::unique_ptr<QProcess> start(const QString &executable, const QStringList &arguments,
                                    const QString &mark = QStringLiteral("carried")) const;

    /// Waits until the copy has written `line` to its standard output.
    static bool waitForLine(QProcess &process, const QByteArray &line);
    /// Lets `old`, a copy that asked for a relaunch and holds, end once the relaunch waits for
    /// that, and returns the copy that started next; none, with the reason in `failure`, when the
    /// program started before `old` ended or nothing started.
    std::optional<StandInStart> endAndAwaitRelaunch(QProcess &old, QString *failure) const;
    /// True while the process `pid` exists.
    static bool isRunning(qint64 pid);

    /// The starts noted so far, oldest first.
    QList<StandInStart> starts() const;
    /// Waits until at least `count` starts are noted.
    bool waitForStarts(qsizetype count) const;

private:
    /// Waits until the copy has started something that waits for its end: it has descendant
    /// processes, all of them asleep and none of them running the program yet. A relaunch that
    /// started the program at once never gets there.
    static bool waitForWaitingRelaunch(const QProcess &process);
    /// Answers the copy that holds at a step, so that it ends, and waits for its end.
    static bool release(QProcess &process);

    QTemporaryDir m_dir;
    QString m_root;
};
