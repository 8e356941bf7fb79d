// A small stand-in for the program, placed by the tests as Dictane/bin/dictane in install folders
// of their own. Like the program it runs once per session (the single-instance lock); it notes
// each start in a file, so that a test sees which copy started, with which environment, and
// whether it got the lock.
//
//   dictane [run [arguments...]]   takes the lock and stays running (a display is needed)
//   dictane relaunch               takes the lock, asks for its own relaunch, waits for a line on
//                                  standard input and ends
//   dictane move                   takes the lock, copies its install folder into the root's
//                                  Applications folder and asks for the copy's start there, waits
//                                  for a line on standard input and ends
//
// The folder for the lock and the notes comes from DICTANE_STAND_IN_ROOT; a relaunched copy
// finds it in the environment that the relaunch carried over.

#include "App/SingleInstance.h"
#include "Services/DetachedRelaunch.h"
#include "Services/DictaneInstallLocationService.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QSaveFile>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include <unistd.h>

namespace {

QString root() { return qEnvironmentVariable("DICTANE_STAND_IN_ROOT"); }

void noteStart(bool locked, const QStringList &arguments)
{
    QFile notes(root() + QStringLiteral("/starts"));
    if (!notes.open(QIODevice::Append))
        return;
    const QStringList fields{ QCoreApplication::applicationFilePath(),
        QString::number(QCoreApplication::applicationPid()), locked ? QStringLiteral("locked") : QStringLiteral("busy"),
        qEnvironmentVariable("DISPLAY"), qEnvironmentVariable("DICTANE_STAND_IN_MARK"), arguments.join(u'|') };
    notes.write((fields.join(u'\t') + u'\n').toUtf8());
}

/// Tells the test that the step is done and holds this process (and its lock) until the test
/// answers, so that nothing can start late only by chance.
void reportAndHold(const char *what)
{
    std::printf("%s\n", what);
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
}

} // namespace

int main(int argc, char *argv[])
{
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("run");
    std::unique_ptr<QCoreApplication> app;
    if (mode == QLatin1String("run"))
        app = std::make_unique<QGuiApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(2);

    SingleInstance instance(root() + QStringLiteral("/instance.lock"));
    const bool locked = instance.tryAcquire();
    if (mode == QLatin1String("run")) {
        noteStart(locked, arguments);
        if (!locked) {
            std::fputs("Dictane läuft bereits.\n", stderr);
            return 0;
        }
        return QCoreApplication::exec();
    }
    if (!locked) {
        std::fputs("lock taken\n", stderr);
        return 2;
    }
    try {
        if (mode == QLatin1String("relaunch")) {
            DetachedRelaunch::startAfterExit(QCoreApplication::applicationFilePath(),
                { QStringLiteral("run"), QStringLiteral("two words") });
            reportAndHold("requested");
            return 0;
        }
        if (mode == QLatin1String("move")) {
            DictaneInstallLocationService service({ .runningFolder = InstallFolder::running(),
                .applicationsFolder = root() + QStringLiteral("/Applications"),
                .systemFolder = root() + QStringLiteral("/opt"),
                .autostartFolder = root() + QStringLiteral("/autostart"),
                .menuFolder = root() + QStringLiteral("/applications") });
            bool terminating = false;
            service.setTerminate([&] { terminating = true; });
            service.moveToApplicationsAndRelaunch(true);
            reportAndHold(terminating ? "requested" : "not terminating");
            return 0;
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "error: %s\n", error.what());
        return 1;
    }
    std::fputs("unknown mode\n", stderr);
    return 2;
}
