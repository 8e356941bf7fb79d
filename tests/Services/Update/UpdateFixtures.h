#pragma once

// Install folders, signed update archives and an update server on 127.0.0.1 over HTTPS, for the
// updater's tests.

#include "Fakes/LoopbackServer.h"
#include "Services/Update/UpdateArchive.h"
#include "Services/Update/UpdateSignature.h"
#include "TestCertificates.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

/// A file with that content and mode, its folder made first.
inline void writeFile(const QString &path, const QByteArray &content,
    QFile::Permissions permissions
    = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        throw std::runtime_error("cannot write a fixture file");
    file.close();
    file.setPermissions(permissions);
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

constexpr QFile::Permissions executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
    | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

/// bin/dictane of the test install folders: a shell script that, when started, writes its
/// version, its folder, whether the process DICTANE_TEST_WAITED_FOR (if set) still runs, and its
/// environment to relaunched.txt beside the install folder.
inline QByteArray reportingProgram()
{
    return "#!/bin/sh\n"
           "here=$(cd \"$(dirname \"$0\")/..\" && pwd)\n"
           "alive=no\n"
           "[ -n \"$DICTANE_TEST_WAITED_FOR\" ] && kill -0 \"$DICTANE_TEST_WAITED_FOR\" 2>/dev/null && "
           "alive=yes\n"
           "{ echo \"version=$(cat \"$here/VERSION\")\"; echo \"folder=$here\"; echo "
           "\"waited-for-alive=$alive\"; env; }"
           " >\"$here/../relaunched.tmp\"\n"
           "mv \"$here/../relaunched.tmp\" \"$here/../relaunched.txt\"\n";
}

/// Every name in the folder, hidden ones included, sorted.
inline QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

/// The id of a process that has ended and been reaped: the installer script finds it gone.
inline qint64 endedProcessId()
{
    QProcess process;
    process.start(QStringLiteral("/bin/true"));
    process.waitForStarted();
    const qint64 id = process.processId();
    process.waitForFinished();
    return id;
}

/// The lines of relaunched.txt as name=value pairs.
inline QMap<QString, QString> relaunchReport(const QString &path)
{
    QMap<QString, QString> report;
    for (const QByteArray &line : readFile(path).split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals > 0)
            report.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
    }
    return report;
}

/// A small install folder of that version: bin/dictane, VERSION, lib/ with a file and a link to
/// it, an empty share/ folder and a file that only this version has.
inline void writeInstallFolder(
    const QString &folder, const QByteArray &version, const QByteArray &program = reportingProgram())
{
    writeFile(folder + QStringLiteral("/bin/dictane"), program, executable);
    writeFile(folder + QStringLiteral("/VERSION"), version);
    writeFile(folder + QStringLiteral("/lib/libdictane-extra.so.1"), "library " + version);
    QFile::link(QStringLiteral("libdictane-extra.so.1"), folder + QStringLiteral("/lib/libdictane-extra.so"));
    QDir().mkpath(folder + QStringLiteral("/share"));
    writeFile(folder + QStringLiteral("/only-in-") + QString::fromUtf8(version), version);
}

/// Signs the folder with the key, packs it and returns the archive's bytes.
inline QByteArray signedArchive(const QString &folder, const QByteArray &secretKey)
{
    QTemporaryDir scratch;
    UpdateSignature::sign(folder, secretKey);
    const QString zip = scratch.filePath(QStringLiteral("update.zip"));
    UpdateArchive::pack(folder, zip);
    return readFile(zip);
}

/// Lines of a listing (see SignedListing) for crafted archives.
inline QByteArray listedFile(const QByteArray &path, const QByteArray &content, int permissions = 0644)
{
    return "f " + QByteArray::number(permissions, 8).rightJustified(4, '0') + ' '
        + QByteArray::number(content.size()) + ' '
        + QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex() + ' ' + path + '\n';
}
inline QByteArray listedFolder(const QByteArray &path)
{
    return "d 0755 - - " + path + '\n';
}
inline QByteArray listedLink(const QByteArray &path, const QByteArray &target)
{
    return "l 0777 - " + QCryptographicHash::hash(target, QCryptographicHash::Sha256).toHex() + ' ' + path
        + '\n';
}

/// A zip at `zipPath` as an attacker or a broken release could make it: the folder "Dictane"
/// with those permissions, its SIGNATURE signing `listing` with the key, then what `add` puts in.
/// Returns the zip's bytes.
inline QByteArray craftedArchive(const QString &zipPath, const QByteArray &secretKey,
    const QByteArray &listing, const std::function<void(ZipWriter &)> &add, int topPermissions = 0755)
{
    {
        ZipWriter zip(zipPath);
        zip.addFolder(QStringLiteral("Dictane"), topPermissions);
        zip.addFile(QStringLiteral("Dictane/SIGNATURE"), UpdateSignature::signatureFile(listing, secretKey));
        add(zip);
        zip.finish();
    }
    return readFile(zipPath);
}

/// The update server: version.json and archives under /dictane, over HTTPS with a test
/// certificate. Answers can be changed while it runs.
class UpdateServer {
public:
    UpdateServer()
        : m_loopback(std::make_unique<httplib::SSLServer>(
                         m_certificates.serverCertificate(), m_certificates.serverKey()),
            QStringLiteral("https"))
    {
        m_loopback.server().Get(
            "/dictane/version.json", [this](const httplib::Request &request, httplib::Response &response) {
                ++m_manifestRequests;
                QMutexLocker lock(&m_mutex);
                m_lastManifestQuery = QString::fromStdString(request.get_param_value("t"));
                if (m_trickleManifest) {
                    trickle(response, "application/json", R"({"version": "2.0", )");
                    return;
                }
                if (m_redirectManifestEndlessly) {
                    endless(response, 302, "/dictane/moved.json");
                    return;
                }
                response.status = m_manifestStatus;
                response.set_content(m_manifest.toStdString(), "application/json");
            });
        m_loopback.server().Get(
            R"(/dictane/([^/]+\.zip))", [this](const httplib::Request &request, httplib::Response &response) {
                ++m_archiveRequests;
                if (m_stallArchives)
                    m_loopback.stall();
                QMutexLocker lock(&m_mutex);
                if (request.matches[1] == "trickle.zip") {
                    trickle(response, "application/zip", "PK\x03\x04");
                    return;
                }
                if (request.matches[1] == "endless.zip") {
                    endless(response, 500);
                    return;
                }
                const auto archive = m_archives.constFind(QString::fromStdString(request.matches[1]));
                if (archive == m_archives.constEnd()) {
                    response.status = 404;
                    return;
                }
                response.set_content(archive->toStdString(), "application/zip");
            });
        m_loopback.start();
    }

    ~UpdateServer()
    {
        m_closing = true;
        m_loopback.release();
    }

    /// The folder that holds version.json.
    QUrl baseUrl() const { return m_loopback.url(QStringLiteral("/dictane")); }
    QString archiveUrl(const QString &name) const
    {
        return m_loopback.url(QStringLiteral("/dictane/") + name).toString();
    }
    QString authorityFile() const { return m_certificates.authorityFile(); }

    void setManifest(int status, const QByteArray &body)
    {
        QMutexLocker lock(&m_mutex);
        m_manifestStatus = status;
        m_manifest = body;
    }
    /// version.json offering that version at that address.
    void offer(const QString &version, const QString &url)
    {
        setManifest(200,
            QStringLiteral(R"({"version": "%1", "url": "%2", "notes": "ignored"})")
                .arg(version, url)
                .toUtf8());
    }
    void setArchive(const QString &name, const QByteArray &bytes)
    {
        QMutexLocker lock(&m_mutex);
        m_archives.insert(name, bytes);
    }
    /// version.json is answered with its first bytes and then a byte every 20 ms, for as long as
    /// the client listens. The archive "trickle.zip" is always answered so.
    void trickleManifest() { m_trickleManifest = true; }
    /// version.json is answered with a redirect whose body never ends. The archive "endless.zip"
    /// is always answered with status 500 and a body that never ends.
    void redirectManifestEndlessly() { m_redirectManifestEndlessly = true; }
    /// The bytes of bodies without end that clients took so far.
    qint64 endlessBytesSent() const { return m_endlessBytesSent; }
    /// Archive requests wait until releaseArchives().
    void stallArchives() { m_stallArchives = true; }
    void releaseArchives() { m_loopback.release(); }

    int manifestRequests() const { return m_manifestRequests; }
    int archiveRequests() const { return m_archiveRequests; }
    QString lastManifestQuery() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lastManifestQuery;
    }

private:
    void trickle(httplib::Response &response, const char *type, std::string start)
    {
        response.set_chunked_content_provider(
            type, [this, start = std::move(start)](size_t offset, httplib::DataSink &sink) {
                if (m_closing)
                    return false;
                if (offset == 0)
                    return sink.write(start.data(), start.size());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return !m_closing && sink.write(" ", 1);
            });
    }

    void endless(httplib::Response &response, int status, const std::string &location = {})
    {
        response.status = status;
        if (!location.empty())
            response.set_header("Location", location);
        response.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink &sink) {
            const std::string piece(64 * 1024, 'x');
            if (m_closing || !sink.write(piece.data(), piece.size()))
                return false;
            m_endlessBytesSent += qint64(piece.size());
            return true;
        });
    }

    TestCertificates m_certificates;
    // Before the server, so that they outlive the answers still being sent when it ends.
    std::atomic<bool> m_trickleManifest { false };
    std::atomic<bool> m_redirectManifestEndlessly { false };
    std::atomic<qint64> m_endlessBytesSent { 0 };
    std::atomic<bool> m_closing { false };
    LoopbackServer m_loopback;
    mutable QMutex m_mutex;
    int m_manifestStatus = 404;
    QByteArray m_manifest;
    QMap<QString, QByteArray> m_archives;
    QString m_lastManifestQuery;
    std::atomic<int> m_manifestRequests { 0 };
    std::atomic<int> m_archiveRequests { 0 };
    std::atomic<bool> m_stallArchives { false };
};
