#pragma once

#include "Core/Task.h"
#include "Services/Update/UpdateInstaller.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class HttpTransport;
struct HttpResponse;
class Scheduler;

/// The self-updater. A check fetches version.json from the update server, compares the offered
/// version with the running one and, when asked to, downloads the offered zip (up to a largest
/// size), unpacks only what its listing signed with the key this build carries names (see
/// UpdateArchive), checks that the signed version in the folder is the offered one, and hands the
/// folder to the installer script; then the program quits and the script starts the new copy. The
/// outcome shows only in the phase (and the log). One check at a time: a request during a check is
/// dropped; each transfer has a time limit, so a check always ends.
///
/// A build without an update server and key (see Server) never contacts a server. Main thread
/// only; the transfers, the unpacking and the signature check run on a worker thread.
///
/// What the update section binds to: statusText (empty: show nothing) in red when statusIsError,
/// canCheck for the button "Jetzt prüfen & installieren" (which calls checkNow(true)),
/// currentVersion, serverName for the caption, isConfigured.
class UpdateService : public QObject {
    Q_OBJECT
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QString phaseText READ phaseText NOTIFY phaseChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY phaseChanged)
    Q_PROPERTY(bool statusIsError READ statusIsError NOTIFY phaseChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY phaseChanged)
    Q_PROPERTY(bool canCheck READ canCheck NOTIFY phaseChanged)
    Q_PROPERTY(bool isConfigured READ isConfigured CONSTANT)
    Q_PROPERTY(QString currentVersion READ currentVersion CONSTANT)
    Q_PROPERTY(QString serverName READ serverName CONSTANT)
    Q_PROPERTY(QDateTime lastCheck READ lastCheckValue NOTIFY lastCheckChanged)

public:
    enum class Phase {
        idle, ///< no check has run since launch
        checking, ///< the manifest is being fetched
        upToDate, ///< the offered version is not newer than the running one
        available, ///< phaseText: a newer version, not installed (the check was asked not to)
        downloading, ///< phaseText: the version being downloaded, unpacked and checked
        installing, ///< the script is being started; the program is about to quit
        error, ///< phaseText: the German message of the last failure
    };
    Q_ENUM(Phase)

    /// Where updates come from: the folder on the server that holds version.json, and the
    /// Ed25519 public key that its archives must be signed with.
    struct Server {
        QUrl baseUrl;
        QByteArray publicKey; ///< 32 bytes
        /// The values this build was configured with (empty unless set when building).
        static Server fromBuild();
        bool isConfigured() const;
    };

    /// What the owner and the tests hand in; every empty member takes the running program's own.
    struct Environment {
        /// Carries both requests; none: no check contacts a server.
        std::shared_ptr<HttpTransport> transport;
        Server server = Server::fromBuild();
        /// The running version; this build's project version when empty.
        QString currentVersion;
        /// The running install folder, or an empty text when the program runs from elsewhere.
        std::function<QString()> installFolder;
        /// Where the update's temporary folder is made; the system's temporary folder when empty.
        QString temporaryFolder;
        /// Where the version of the last install attempt is kept; the program's state folder when
        /// empty.
        QString stateFolder;
        /// The largest archive that is downloaded, in bytes; 128 MiB when 0.
        qint64 largestArchive = 0;
        /// The longest the transfer of version.json and of the archive may take, whatever trickles
        /// in meanwhile; a minute and half an hour when 0.
        std::chrono::milliseconds manifestTimeLimit { 0 };
        std::chrono::milliseconds archiveTimeLimit { 0 };
        /// The process whose end the installer script waits for; this one when 0.
        qint64 processId = 0;
        /// Ends the program once the script runs; QCoreApplication::quit when empty.
        std::function<void()> quit;
        /// True while the program must not quit: a dictation or an import runs. The install
        /// waits until it is false, looking again every second on the scheduler (a timer when
        /// none is given).
        std::function<bool()> isBusy;
        Scheduler *scheduler = nullptr;
    };

    /// The running program's service, configured as this build is; it checks nothing until the
    /// owner hands in a transport.
    explicit UpdateService(QObject *parent = nullptr);
    explicit UpdateService(Environment environment, QObject *parent = nullptr);
    ~UpdateService() override;

    /// The transport of the program's HTTP requests.
    void setHttpTransport(std::shared_ptr<HttpTransport> transport);
    /// See Environment::isBusy.
    void setBusyCheck(std::function<bool()> isBusy, Scheduler *scheduler);

    Phase phase() const { return m_phase; }
    /// The version of available and downloading, the message of error; empty otherwise.
    const QString &phaseText() const { return m_phaseText; }
    /// When the manifest last arrived; none before.
    std::optional<QDateTime> lastCheck() const { return m_lastCheck; }
    QDateTime lastCheckValue() const { return m_lastCheck.value_or(QDateTime()); }

    /// The update section's sentence for the phase; empty for idle.
    QString statusText() const;
    bool statusIsError() const { return m_phase == Phase::error; }
    /// A check, download or install is under way.
    bool isBusy() const;
    /// "Jetzt prüfen & installieren" can be pressed.
    bool canCheck() const { return isConfigured() && !isBusy(); }
    bool isConfigured() const;
    const QString &currentVersion() const { return m_currentVersion; }
    /// The update server's host, for the update section's caption.
    QString serverName() const { return m_environment.server.baseUrl.host(); }

    /// The check with automatic installation that runs once after launch. Returns at once. A
    /// version whose install was already started once and did not take (the program still runs
    /// the old one) is not installed again this way, so that a failing install does not restart
    /// the program over and over; checkNow() tries it again.
    Q_INVOKABLE void autoUpdateOnLaunch();
    /// A check on request; with `installAutomatically` a newer version is installed at once.
    /// Returns at once.
    Q_INVOKABLE void checkNow(bool installAutomatically);

    /// The message of the error phase for a failure of a check or an install.
    static QString friendlyMessage(const std::exception &error);

    /// What version.json offers.
    struct Manifest {
        QString version;
        QString url;
    };
    /// The manifest in the server's answer. Throws UpdateError (notFound, httpStatus,
    /// badResponse) for an answer other than 200, DecodingError for a body that is no manifest or
    /// offers no version (see UpdateVersion).
    static Manifest readManifest(const HttpResponse &response);
    /// The manifest's archive address: https:// on the host of `baseUrl`. Throws UpdateError
    /// (badResponse) otherwise.
    static QUrl archiveUrlOf(const Manifest &manifest, const QUrl &baseUrl);

signals:
    void phaseChanged();
    void lastCheckChanged();

private:
    enum class Trigger { launch, request };

    void checkAndInstall(bool installAutomatically, Trigger trigger);
    void handleManifest(const Manifest &manifest, bool installAutomatically, Trigger trigger);
    /// Throws when the download cannot start.
    void startDownload(const Manifest &manifest);
    QString attemptFile() const;
    QString lastAttemptedVersion() const;
    void installWhenIdle(const UpdateInstaller::Job &job, const QString &version);
    void fail(const std::exception &error);
    void fail(const std::exception_ptr &error);
    void setPhase(Phase phase, const QString &text = {});
    QUrl manifestUrl() const;

    Environment m_environment;
    QString m_currentVersion;
    Phase m_phase = Phase::idle;
    QString m_phaseText;
    std::optional<QDateTime> m_lastCheck;
    BackgroundTask m_task;
};
