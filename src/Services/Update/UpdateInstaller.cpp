#include "Services/Update/UpdateInstaller.h"

#include "Services/Update/UpdateError.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// Every tool by its absolute path: the session's PATH is passed on for the new copy, not trusted
// for the swap. "$$" keeps the names next to the install folder apart from any left by an
// earlier, interrupted run.
constexpr auto swapSteps = R"sh(
staged="$TARGET_APP.update-$$"
previous="$TARGET_APP.previous-$$"
if /bin/cp -RPp -- "$NEW_APP" "$staged" && /bin/mv -- "$TARGET_APP" "$previous"; then
    if /bin/mv -- "$staged" "$TARGET_APP"; then
        /bin/rm -rf -- "$previous"
    else
        /bin/mv -- "$previous" "$TARGET_APP"
    fi
fi
/bin/rm -rf -- "$staged" "$(/usr/bin/dirname -- "$NEW_APP")"
exec "$TARGET_APP/bin/dictane")sh";

bool canCreateIn(const QString &folder)
{
    QTemporaryDir probe(QDir(folder).filePath(QStringLiteral(".dictane-write-check-XXXXXX")));
    return probe.isValid();
}

} // namespace

QString UpdateInstaller::script(qint64 processId)
{
    return QStringLiteral("while kill -0 %1 2>/dev/null; do /bin/sleep 0.2; done").arg(processId)
        + QLatin1String(swapSteps);
}

void UpdateInstaller::start(const Job &job, QProcessEnvironment session)
{
    const UserFacingError notStarted(QStringLiteral("Das Update-Skript konnte nicht gestartet werden."));
    // "kill -0" of 0 or less asks about a whole process group: the script would wait forever.
    if (job.processId <= 0)
        throw notStarted;
    session.insert(QStringLiteral("TARGET_APP"), job.installFolder);
    session.insert(QStringLiteral("NEW_APP"), job.newFolder);
    QProcess process;
    process.setProgram(QStringLiteral("/bin/sh"));
    process.setArguments({ QStringLiteral("-c"), script(job.processId) });
    process.setProcessEnvironment(session);
    // Not inside the folders that the script replaces and removes.
    process.setWorkingDirectory(QDir::rootPath());
    if (!process.startDetached())
        throw notStarted;
}

void UpdateInstaller::checkWritable(const QString &installFolder)
{
    const QString parent = QFileInfo(installFolder).absolutePath();
    for (const QString &folder : { parent, installFolder }) {
        if (!canCreateIn(folder))
            throw UpdateError::installFolderNotWritable(folder);
    }
}
