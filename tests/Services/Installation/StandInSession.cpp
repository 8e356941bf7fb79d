#include "StandInSession.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

#include <algorithm>
#include <csignal>

StandInSession::StandInSession()
    : m_root(QDir(m_dir.path()).canonicalPath())
{
}

StandInSession::~StandInSession()
{
    // Copies started by a relaunch are no children of this process; they are ended by the pid
    // they noted.
    for (const StandInStart &start : starts()) {
        if (start.locked && start.pid > 0)
            ::kill(static_cast<pid_t>(start.pid), SIGTERM);
    }
}

QString StandInSession::installAt(const QString &folder) const
{
    const QString executable = folder + QStringLiteral("/bin/dictane");
    QDir().mkpath(folder + QStringLiteral("/bin"));
    QFile::remove(executable);
    QFile::copy(QStringLiteral(DICTANE_STAND_IN), executable);
    return executable;
}

std::unique_ptr<QProcess> StandInSession::start(const QString &executable, const QStringList &arguments,
                                                const QString &mark) const
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DICTANE_STAND_IN_ROOT"), m_root);
    environment.insert(QStringLiteral("DICTANE_STAND_IN_MARK"), mark);
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->start(executable, arguments);
    return process;
}

bool StandInSession::waitForLine(QProcess &process, const QByteArray &line)
{
    QByteArray seen;
    return waitUntil(
        [&] {
            seen += process.readAllStandardOutput();
            return seen.split('\n').contains(line) || process.state() == QProcess::NotRunning;
        },
        30000)
        && seen.split('\n').contains(line);
}

namespace {

struct ProcessState {
    qint64 pid;
    qint64 parent;
    char state;
    QByteArray commandLine;
};

QList<ProcessState> processes()
{
    QList<ProcessState> result;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        bool numeric = false;
        pid.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
        QFile commandLine(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"));
        if (!stat.open(QIODevice::ReadOnly) || !commandLine.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state parent ...": the name may hold blanks and parentheses.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 2 || fields[0].isEmpty())
            continue;
        result.append({ pid.toLongLong(), fields[1].toLongLong(), fields[0][0], commandLine.readAll() });
    }
    return result;
}

} // namespace

bool StandInSession::waitForWaitingRelaunch(const QProcess &process)
{
    return waitUntil(
        [&] {
            const QList<ProcessState> all = processes();
            QList<qint64> family{ process.processId() };
            QList<ProcessState> descendants;
            for (bool grown = true; grown;) {
                grown = false;
                for (const ProcessState &p : all) {
                    if (family.contains(p.parent) && !family.contains(p.pid)) {
                        family << p.pid;
                        descendants << p;
                        grown = true;
                    }
                }
            }
            const auto waiting = [](const ProcessState &p) {
                return p.state == 'S' && !p.commandLine.split('\0').contains("run");
            };
            return !descendants.isEmpty() && std::all_of(descendants.begin(), descendants.end(), waiting);
        },
        30000);
}

bool StandInSession::release(QProcess &process)
{
    process.write("\n");
    process.closeWriteChannel();
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

QList<StandInStart> StandInSession::starts() const
{
    QList<StandInStart> result;
    QFile notes(m_root + QStringLiteral("/starts"));
    if (!notes.open(QIODevice::ReadOnly))
        return result;
    for (const QByteArray &line : notes.readAll().split('\n')) {
        const QStringList fields = QString::fromUtf8(line).split(u'\t');
        if (fields.size() < 6)
            continue;
        result.append({ fields[0], fields[1].toLongLong(), fields[2] == QLatin1String("locked"), fields[3], fields[4],
            fields[5].isEmpty() ? QStringList() : fields[5].split(u'|') });
    }
    return result;
}

bool StandInSession::waitForStarts(qsizetype count) const
{
    return waitUntil([&] { return starts().size() >= count; }, 30000);
}

std::optional<StandInStart> StandInSession::endAndAwaitRelaunch(QProcess &old, QString *failure) const
{
    // The old copy still holds the lock; what is to start the new one must wait for its end.
    if (!waitForWaitingRelaunch(old) || !starts().isEmpty()) {
        *failure = QStringLiteral("the program was started at once");
        return std::nullopt;
    }
    if (!release(old)) {
        *failure = QStringLiteral("the old copy did not end: ") + QString::fromLocal8Bit(old.readAllStandardError());
        return std::nullopt;
    }
    if (!waitForStarts(1)) {
        *failure = QStringLiteral("nothing started");
        return std::nullopt;
    }
    return starts().constFirst();
}

bool StandInSession::isRunning(qint64 pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; }
