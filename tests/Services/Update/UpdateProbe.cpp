// bin/dictane of the whole-update test's install folders: a small program on the display that
// holds the single-instance lock as Dictane does and runs the real updater.
//
//     bin/dictane BASE_URL CA_FILE PUBLIC_KEY   checks the server and installs what it offers
//     bin/dictane                               (started again by the installer script) writes
//                                               relaunched.txt beside the install folder and runs
//                                               until it is ended, two minutes at most
//
// The version is the text of VERSION in its install folder; the lock is probe.lock beside it.

#include "App/SingleInstance.h"
#include "Platform/Curl/CurlHttpTransport.h"
#include "Services/InstallFolder.h"
#include "Services/Update/UpdateSignature.h"
#include "Services/UpdateService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSaveFile>
#include <QTimer>

#include <cstdio>

namespace {

bool writeReport(const QString &path, const QString &version, const QString &installFolder)
{
    QByteArray text = "version=" + version.toUtf8() + "\nfolder=" + installFolder.toUtf8()
        + "\npid=" + QByteArray::number(QCoreApplication::applicationPid()) + '\n';
    for (const char *name :
        { "HOME", "DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR" })
        text += QByteArray(name) + '=' + qgetenv(name) + '\n';
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QString installFolder = InstallFolder::running();
    if (installFolder.isEmpty()) {
        std::fputs("update probe: not inside an install folder\n", stderr);
        return 2;
    }
    const QString beside = QFileInfo(installFolder).absolutePath();
    QFile versionFile(QDir(installFolder).filePath(QStringLiteral("VERSION")));
    versionFile.open(QIODevice::ReadOnly);
    const QString version = QString::fromUtf8(versionFile.readAll()).trimmed();

    SingleInstance instance(QDir(beside).filePath(QStringLiteral("probe.lock")));
    if (!instance.tryAcquire()) {
        std::fputs("update probe: another copy holds the lock\n", stderr);
        return 3;
    }

    if (argc == 1) {
        if (!writeReport(QDir(beside).filePath(QStringLiteral("relaunched.txt")), version, installFolder))
            return 4;
        QTimer::singleShot(std::chrono::minutes(2), &app, &QCoreApplication::quit);
        return app.exec();
    }
    if (argc != 4) {
        std::fputs("usage: dictane [BASE_URL CA_FILE PUBLIC_KEY]\n", stderr);
        return 2;
    }

    auto transport = std::make_shared<CurlHttpTransport>();
    transport->setCertificateAuthorityForTesting(QFile::decodeName(argv[2]));
    UpdateService::Environment environment;
    environment.transport = transport;
    environment.server
        = { QUrl(QString::fromUtf8(argv[1])), UpdateSignature::decodePublicKey(QString::fromUtf8(argv[3])) };
    environment.currentVersion = version;
    UpdateService service(environment);
    QObject::connect(&service, &UpdateService::phaseChanged, &app, [&] {
        std::fprintf(
            stderr, "update probe %s: %s\n", qUtf8Printable(version), qUtf8Printable(service.statusText()));
        if (service.phase() == UpdateService::Phase::error
            || service.phase() == UpdateService::Phase::upToDate)
            app.exit(1);
    });
    service.autoUpdateOnLaunch();
    return app.exec();
}
