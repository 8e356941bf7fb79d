/*
 * Checks the version rules, then drives complete update checks against a local HTTPS server,
 * signed zip archives and a temporary folder tree. The fixture supplies an Environment, which a
 * test may alter before it builds an UpdateService from it. A check runs asynchronously from
 * manifest to download to verification; after quit is called, the folder swap goes on outside the
 * service. The tests therefore poll for an end state and then compare status texts, request
 * counters and folder listings. Cases within one test share the server and the folders, so
 * counters add up and the order of cases can matter.
 */
#include "Services/UpdateService.h"
#include "Fakes/ManualScheduler.h"
#include "Platform/Curl/CurlHttpTransport.h"
#include "Platform/HttpClient.h"
#include "Services/Update/UpdateVersion.h"
#include "TestSupport.h"
#include "UpdateFixtures.h"

#include <QDateTime>
#include <QMutex>
#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

const QString upToDateTitle = QStringLiteral("Dictane ist aktuell (1.0).");
// Expected for a signature that does not match, and also for a correctly signed release whose
// VERSION does not fit the offer.
const QString signatureMessage
    = QStringLiteral("Das Update konnte nicht verifiziert werden und wurde nicht installiert.");
// Expected both for data that is no zip and for a zip entry whose path leaves the folder.
const QString extractMessage = QStringLiteral("Update-Zip konnte nicht entpackt werden.");
// Covers a refused archive address in the manifest as well as an archive that answers 404 or 500
// or exceeds the size limit. A 404 or 500 for the manifest itself has its own text.
const QString badResponseMessage
    = QStringLiteral("Der Update-Server hat eine unbrauchbare Adresse oder Antwort geliefert.");
// Not only for a server that is out of reach: an answer cut off at the time limit and an endless
// redirect of the manifest end here too.
const QString noConnectionMessage
    = QStringLiteral("Keine Verbindung zum Update-Server — später erneut versuchen.");
// Expected when the manifest is no JSON, lacks a field, has a field of the wrong type or names a
// version that is not dotted whole numbers.
const QString brokenManifestMessage = QStringLiteral("version.json auf dem Server ist fehlerhaft.");

/// The program's log lines while alive, from any thread.
class LogCapture {
public:
    LogCapture()
    {
        QMutexLocker lock(&s_mutex);
        s_lines.clear();
        // Qt takes a plain function pointer here, so the lambda cannot capture the object; that is
        // why the mutex and the lines are static. The previous handler is not called, so captured
        // lines are not printed. A message from another thread waits until the constructor
        // releases the mutex.
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &line) {
            QMutexLocker lock(&s_mutex);
            s_lines.append(line);
        });
    }
    // Puts back the handler found at construction, so nested captures would have to end in reverse
    // order.
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    // Returns a copy made under the lock, so the caller can walk through it while other threads go
    // on logging.
    QStringList lines() const
    {
        QMutexLocker lock(&s_mutex);
        return s_lines;
    }

private:
    static inline QMutex s_mutex;
    // Shared by all instances: a second capture started while one is alive would clear the first
    // one's lines.
    static inline QStringList s_lines;
    QtMessageHandler m_previous;
};

// GoogleTest builds a new fixture for each test, so folders, server, key pair and counters start
// fresh there, but not for the cases in a test's own table.
class UpdateServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The server's certificate is trusted only through this authority. A transport created
        // without this step fails to connect, which the connection test uses as a case.
        m_transport->setCertificateAuthorityForTesting(m_server.authorityFile());
        // This version has to agree with currentVersion in environment() and with the VERSION that
        // expectNothingInstalled() reads back.
        writeInstallFolder(installFolder(), "1.0");
        QDir().mkpath(temporaryFolder());
    }

    QString path(const QString &relative) const { return QDir(m_root.path()).filePath(relative); }
    QString installFolder() const { return path(QStringLiteral("Applications/Dictane")); }
    QString temporaryFolder() const { return path(QStringLiteral("tmp")); }
    // Lies beside the install folder, so a new copy that was started by mistake also shows up in
    // the listing of expectNothingInstalled().
    QString relaunchedReport() const { return path(QStringLiteral("Applications/relaunched.txt")); }

    // Returns a separate Environment on each call, which a test can alter without touching the
    // fixture. Transport, server, key and process id are taken over now; install folder, busy
    // state and quit go through lambdas that read the members when called, so setting m_busy later
    // still reaches a service already built.
    UpdateService::Environment environment()
    {
        UpdateService::Environment environment;
        environment.transport = m_transport;
        // Archives have to be signed with m_key.secretKey to match this public key.
        environment.server = { m_server.baseUrl(), m_key.publicKey };
        environment.currentVersion = QStringLiteral("1.0");
        environment.installFolder = [this] { return m_installFolder; };
        environment.temporaryFolder = temporaryFolder();
        environment.stateFolder = path(QStringLiteral("state"));
        environment.processId = m_waitedFor;
        // Only counts, so the test process survives an install and can watch the folder swap that
        // follows.
        environment.quit = [this] { ++m_quitCalls; };
        environment.isBusy = [this] { return m_busy; };
        // Time passes only when a test calls advance(), so a waiting install moves on at a moment
        // the test chooses.
        environment.scheduler = &m_scheduler;
        return environment;
    }

    /// Runs one check to its end (any phase but checking and downloading).
    void check(UpdateService &service, bool install = true)
    {
        // Returns while the check is still running; the result is there only after the wait below.
        service.checkNow(install);
        // A failed ASSERT leaves only this helper, and the calling test goes on to its own
        // expectations. An install that waits for m_busy stays in the downloading phase, so this
        // wait would run into its 30 seconds; such a test calls checkNow() itself.
        ASSERT_TRUE(waitUntil([&] { return !service.isBusy(); }, 30000))
            << service.statusText().toStdString();
    }

    /// An install folder of version 2.0, signed with `secretKey`, with a change made after signing.
    QByteArray newVersionArchive(
        const QByteArray &secretKey, const std::function<void(const QString &)> &change = {})
    {
        const QString folder = path(QStringLiteral("release/Dictane"));
        // All builds use the same folder. Without the removal, a file added by an earlier change,
        // such as bin/helper, would be signed as part of the next release.
        QDir(path(QStringLiteral("release"))).removeRecursively();
        writeInstallFolder(folder, "2.0");
        // Signing comes before the change, so the signature describes the folder as it was and no
        // longer fits what gets packed. Changing first would produce a correctly signed release.
        UpdateSignature::sign(folder, secretKey);
        if (change)
            change(folder);
        // The zip lies beside the packed folder, not in it, so it cannot become part of itself.
        const QString zip = path(QStringLiteral("release/update.zip"));
        UpdateArchive::pack(folder, zip);
        // Handing back the bytes lets several archives stand in one table although the next build
        // overwrites the file.
        return readFile(zip);
    }

    // The manifest says 2.0 whatever the archive holds, so a mismatch between the two can be set
    // up by the archive alone.
    void offerArchive(const QByteArray &zip)
    {
        m_server.setArchive(QStringLiteral("Dictane-2.0.zip"), zip);
        m_server.offer(QStringLiteral("2.0"), m_server.archiveUrl(QStringLiteral("Dictane-2.0.zip")));
    }

    /// The installed copy is as it was, nothing is left in the temporary folder and the program
    /// keeps running.
    void expectNothingInstalled(const char *why)
    {
        EXPECT_EQ(readFile(installFolder() + QStringLiteral("/VERSION")), "1.0") << why;
        // The exact listing also catches a backup of the old folder or a relaunch report left
        // beside the installed copy.
        EXPECT_EQ(entriesOf(path(QStringLiteral("Applications"))), QStringList { QStringLiteral("Dictane") })
            << why;
        EXPECT_EQ(entriesOf(temporaryFolder()), QStringList()) << why;
        EXPECT_EQ(m_quitCalls, 0) << why;
    }

    // Has to stay the first member: the initializer of m_installFolder calls path(), which reads
    // it. Members are destroyed in reverse order, so the folder tree goes last.
    QTemporaryDir m_root;
    UpdateServer m_server;
    std::shared_ptr<CurlHttpTransport> m_transport = std::make_shared<CurlHttpTransport>();
    UpdateSignature::KeyPair m_key = UpdateSignature::generateKeyPair();
    ManualScheduler m_scheduler;
    // Kept apart from installFolder() so that a test can point the service elsewhere while
    // expectNothingInstalled() still looks at the original copy.
    QString m_installFolder = installFolder();
    // An ended process, because quit only counts here and the test process would never go away.
    qint64 m_waitedFor = endedProcessId();
    bool m_busy = false;
    int m_quitCalls = 0;
};

// Both flags false means that the offer is older or is no version. The row 2 against 10 tells
// numbers from text: as text, 2 would sort after 10.
TEST(UpdateVersionTest, ComparesVersionsNumericallyPartByPart)
{
    struct Case {
        const char *offered;
        const char *running;
        bool newer;
        bool same;
    };
    // Missing parts count as 0, so 1.2 equals 1.2.0, and leading zeros drop out, so 007.010 equals
    // 7.10. The offer of twenty nines exceeds the largest 64-bit number and therefore is no
    // version, rather than a very new one.
    const Case cases[] = {
        { "1.2", "1.2.0", false, true },
        { "1.2.0", "1.2", false, true },
        { "1.2.3", "1.2.3", false, true },
        { "V1.3", "1.2.9", true, false },
        { "v1.3", "1.2.9", true, false },
        { "1.2.10", "1.2.9", true, false },
        { "2", "10", false, false },
        { " \tV2.10 ", "2.9", true, false },
        { "007.010", "7.10", false, true },
        { "1", "0", true, false },
        // A running program that does not know its version counts as 0.
        { "0.0.1", "", true, false },
        { "0.0.1", "unknown", true, false },
        // What is no version is never newer, nor the same release as anything.
        { "", "0", false, false },
        { "1..4", "1.3.9", false, false },
        { "1.2-beta", "0.9", false, false },
        { "+2", "1", false, false },
        { "-1", "0", false, false },
        { "99999999999999999999", "1", false, false },
        { "2.0.0\n", "1.0", false, false },
    };
    for (const Case &c : cases) {
        const QString offered = QString::fromUtf8(c.offered);
        const QString running = QString::fromUtf8(c.running);
        EXPECT_EQ(UpdateVersion::isNewer(offered, running), c.newer) << c.offered << " against " << c.running;
        EXPECT_EQ(UpdateVersion::isSameRelease(offered, running), c.same)
            << c.offered << " against " << c.running;
        // Asked again with the arguments swapped, since being the same release must not depend on
        // which side is the offered one.
        EXPECT_EQ(UpdateVersion::isSameRelease(running, offered), c.same)
            << c.running << " against " << c.offered;
    }
}

// Pins the borders of what numbers() accepts. Spaces and tabs at the ends and a single v or V are
// dropped, but a trailing newline makes the text invalid. 9223372036854775807 is the largest
// qint64 and passes; one more is refused, not wrapped around.
TEST(UpdateVersionTest, OnlyDottedWholeNumbersOfAFewDozenCharactersAreVersions)
{
    struct Case {
        QString text;
        std::optional<QList<qint64>> numbers;
    };
    // The length limit lies at 40 characters: nineteen times "1." plus "12" is 38 + 2 = 40 and
    // gives twenty parts, while twenty times "1." plus "1" is 41 and gives none.
    const Case cases[] = {
        { QStringLiteral("2.0.1"), QList<qint64> { 2, 0, 1 } },
        { QStringLiteral(" \tV2.10 "), QList<qint64> { 2, 10 } },
        { QStringLiteral("v7"), QList<qint64> { 7 } }, { QStringLiteral("007.010"), QList<qint64> { 7, 10 } },
        { QStringLiteral("9223372036854775807"), QList<qint64> { 9223372036854775807LL } },
        { QStringLiteral("2.0.0-rc1"), std::nullopt }, { QStringLiteral("1.2-beta"), std::nullopt },
        { QStringLiteral("1..4"), std::nullopt }, { QStringLiteral("1.4."), std::nullopt },
        { QStringLiteral(".4"), std::nullopt }, { QStringLiteral("+2"), std::nullopt },
        { QStringLiteral("-1"), std::nullopt }, { QStringLiteral("1. 2"), std::nullopt },
        { QStringLiteral("vv1"), std::nullopt }, { QStringLiteral("v"), std::nullopt },
        { QString(), std::nullopt }, { QStringLiteral("9223372036854775808"), std::nullopt },
        { QStringLiteral("\uff12.0"), std::nullopt }, // a full-width digit
        { QStringLiteral("1.2\n"), std::nullopt },
        { QStringLiteral("1.").repeated(19) + QStringLiteral("12"), QList<qint64>(19, 1) << 12 },
        { QStringLiteral("1.").repeated(20) + QStringLiteral("1"), std::nullopt }, // 41 characters
    };
    for (const Case &c : cases)
        EXPECT_EQ(UpdateVersion::numbers(c.text), c.numbers) << c.text.toStdString();

    EXPECT_EQ(UpdateVersion::bare(QStringLiteral(" v2.0 ")), QStringLiteral("2.0"));
    EXPECT_EQ(UpdateVersion::bare(QStringLiteral("2.0")), QStringLiteral("2.0"));
    // shown() does not validate but makes text fit for display: the newline turns into the
    // replacement character U+FFFD, and 1000 digits are cut to UpdateVersion::longest with an
    // ellipsis behind them.
    EXPECT_EQ(UpdateVersion::shown(QStringLiteral("2.0\n")), QStringLiteral("2.0\ufffd"));
    EXPECT_EQ(UpdateVersion::shown(QString(1000, QLatin1Char('9'))),
        QString(UpdateVersion::longest, QLatin1Char('9')) + QStringLiteral("…"));
}

// No row may reach a download: three offers are not newer than 1.0, and V1.1 is newer but is
// checked with install off, so it stops at available. The archive named in the manifest is never
// stored on the server, as nothing should ask for it.
TEST_F(UpdateServiceTest, TheOfferedVersionDecidesWhatACheckDoes)
{
    struct Case {
        const char *offered;
        bool install;
        UpdateService::Phase phase;
        QString status;
    };
    const Case cases[] = {
        { "1.0.0", true, UpdateService::Phase::upToDate, upToDateTitle },
        { " v1.0 ", true, UpdateService::Phase::upToDate, upToDateTitle },
        { "0.9.12", true, UpdateService::Phase::upToDate, upToDateTitle },
        { "V1.1", false, UpdateService::Phase::available,
            QStringLiteral("Neue Version V1.1 verfügbar — „Jetzt prüfen & installieren“ klicken.") },
    };
    for (const Case &c : cases) {
        m_server.offer(QString::fromUtf8(c.offered), m_server.archiveUrl(QStringLiteral("Dictane-2.0.zip")));
        UpdateService service(environment());
        // Created after the service, so it counts only what the check emits.
        QSignalSpy lastCheck(&service, &UpdateService::lastCheckChanged);
        // Taken before the check, so the time in the request has to lie between this and the
        // moment of comparison. Both borders count, as the times are whole seconds and a check can
        // finish within one.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        check(service, c.install);

        EXPECT_EQ(service.phase(), c.phase) << c.offered;
        EXPECT_EQ(service.statusText(), c.status) << c.offered;
        EXPECT_FALSE(service.statusIsError()) << c.offered;
        EXPECT_TRUE(service.canCheck()) << c.offered;
        EXPECT_EQ(lastCheck.count(), 1) << c.offered;
        ASSERT_TRUE(service.lastCheck()) << c.offered;
        // The address carries the time so that no cache answers with an old manifest.
        const qint64 stamp = m_server.lastManifestQuery().toLongLong();
        EXPECT_GE(stamp, before) << c.offered;
        EXPECT_LE(stamp, QDateTime::currentSecsSinceEpoch()) << c.offered;
    }
    // The counter runs over all rows, so a single zero here covers every one of them.
    EXPECT_EQ(m_server.archiveRequests(), 0);
    expectNothingInstalled("no newer version to install");
}

// Each row must end in its text without an archive request. Afterwards canCheck() is true again,
// so an error does not block the next attempt.
TEST_F(UpdateServiceTest, ManifestFailuresEndInTheirMessage)
{
    // Usually the same machine under another name. The address is refused because its host differs
    // from the one in the server's base address.
    const QString otherHost = m_server.archiveUrl(QStringLiteral("Dictane-2.0.zip"))
                                  .replace(QStringLiteral("127.0.0.1"), QStringLiteral("localhost"));
    const QString plainHttp = m_server.archiveUrl(QStringLiteral("Dictane-2.0.zip"))
                                  .replace(QStringLiteral("https:"), QStringLiteral("http:"));
    // An address the updater accepts, so in the rows about the version only the version is wrong.
    const QString archive = m_server.archiveUrl(QStringLiteral("Dictane-2.0.zip"));
    struct Case {
        const char *name;
        int status;
        QByteArray body;
        QString message;
    };
    const Case cases[] = {
        { "404", 404, "",
            QStringLiteral("Update-Server erreichbar, aber noch keine Version veröffentlicht.") },
        { "500", 500, "{}", QStringLiteral("Update-Server antwortete mit Status 500.") },
        { "no JSON", 200, "<html>maintenance</html>", brokenManifestMessage },
        { "no url", 200, R"({"version": "2.0"})", brokenManifestMessage },
        { "version no text", 200, R"({"version": 2, "url": "https://127.0.0.1/x.zip"})",
            brokenManifestMessage },
        { "url on another host", 200,
            QStringLiteral(R"({"version": "2.0", "url": "%1"})").arg(otherHost).toUtf8(),
            badResponseMessage },
        { "url over plain http", 200,
            QStringLiteral(R"({"version": "2.0", "url": "%1"})").arg(plainHttp).toUtf8(),
            badResponseMessage },
        { "url no address", 200, R"({"version": "2.0", "url": "::"})", badResponseMessage },
        { "url of a megabyte", 200,
            R"({"version": "2.0", "url": "https://)" + QByteArray(1'000'000, 'x') + R"(/x.zip"})",
            badResponseMessage },
        { "version of a release candidate", 200,
            QStringLiteral(R"({"version": "2.0-rc1", "url": "%1"})").arg(archive).toUtf8(),
            brokenManifestMessage },
        { "version with an empty part", 200,
            QStringLiteral(R"({"version": "2..0", "url": "%1"})").arg(archive).toUtf8(),
            brokenManifestMessage },
        { "version of a megabyte", 200,
            R"({"version": ")" + QByteArray("2.").repeated(500'000) + R"(0", "url": ")" + archive.toUtf8()
                + R"("})",
            brokenManifestMessage },
    };
    // A correctly signed 2.0 is ready on the server, so it is the refused manifest and not a
    // missing archive that prevents the install.
    m_server.setArchive(QStringLiteral("Dictane-2.0.zip"), newVersionArchive(m_key.secretKey));
    for (const Case &c : cases) {
        m_server.setManifest(c.status, c.body);
        UpdateService service(environment());
        // Starts just before the check and ends with the loop body, so the lines belong to this
        // case alone.
        const LogCapture log;
        check(service);
        EXPECT_EQ(service.phase(), UpdateService::Phase::error) << c.name;
        EXPECT_EQ(service.statusText(), c.message) << c.name;
        EXPECT_TRUE(service.statusIsError()) << c.name;
        EXPECT_TRUE(service.canCheck()) << c.name;
        // What the server sent reaches the log only in a short piece.
        for (const QString &line : log.lines())
            EXPECT_LT(line.size(), 400) << c.name;
    }
    EXPECT_EQ(m_server.archiveRequests(), 0);
    expectNothingInstalled("manifest refused");
}

// Both cases fail before a manifest arrives. The message is the same, and lastCheck() stays empty
// because a server that gave no answer does not count as checked.
TEST_F(UpdateServiceTest, ServersThatCannotBeReachedSafelyGiveTheConnectionMessage)
{
    m_server.offer(QStringLiteral("2.0"), m_server.archiveUrl(QStringLiteral("Dictane-2.0.zip")));
    struct Case {
        const char *name;
        std::shared_ptr<CurlHttpTransport> transport;
        QUrl baseUrl;
    };
    const Case cases[] = {
        // Without the test authority the server's certificate is not trusted.
        { "untrusted certificate", std::make_shared<CurlHttpTransport>(), m_server.baseUrl() },
        { "nothing listening", m_transport,
            QUrl(QStringLiteral("https://127.0.0.1:%1/dictane").arg(closedLoopbackPort())) },
    };
    for (const Case &c : cases) {
        UpdateService::Environment changed = environment();
        changed.transport = c.transport;
        changed.server.baseUrl = c.baseUrl;
        UpdateService service(changed);
        check(service);
        EXPECT_EQ(service.statusText(), noConnectionMessage) << c.name;
        EXPECT_FALSE(service.lastCheck()) << c.name;
    }
    expectNothingInstalled("no connection");
}

// An archive passes through unpacking, the search for the install folder and the signature check.
// The message of a row shows which of these steps refused it.
TEST_F(UpdateServiceTest, ArchivesThatFailTheirChecksAreNotInstalled)
{
    const UpdateSignature::KeyPair otherKey = UpdateSignature::generateKeyPair();
    const auto zipWith = [this](const std::function<void(ZipWriter &)> &add) {
        const QString zipPath = path(QStringLiteral("crafted.zip"));
        ZipWriter zip(zipPath);
        add(zip);
        // The directory of a zip stands at its end, so the file is read back only after finish().
        zip.finish();
        return readFile(zipPath);
    };
    struct Case {
        const char *name;
        QByteArray archive;
        QString message;
    };
    const Case cases[] = {
        { "signed by another key", newVersionArchive(otherKey.secretKey), signatureMessage },
        { "file added",
            newVersionArchive(m_key.secretKey,
                [](const QString &f) {
                    // The signed files are all unchanged here; the additional file alone has to
                    // make the verification fail.
                    writeFile(f + QStringLiteral("/bin/helper"), "#!/bin/sh\n", executable);
                }),
            signatureMessage },
        { "file missing",
            newVersionArchive(
                m_key.secretKey, [](const QString &f) { QFile::remove(f + QStringLiteral("/VERSION")); }),
            signatureMessage },
        { "path leaving the folder", zipWith([](ZipWriter &zip) {
             // The first ".." takes back Dictane and the second one leaves the folder that is
             // unpacked into.
             zip.addFolder(QStringLiteral("Dictane"));
             zip.addFile(QStringLiteral("Dictane/../../escaped"), "x");
         }),
            extractMessage },
        { "install folder not at the top",
            zipWith([](ZipWriter &zip) { zip.addFile(QStringLiteral("release/Dictane/VERSION"), "2.0"); }),
            QStringLiteral("Die Update-Zip enthält keine App.") },
        { "no zip", "PK but not really", extractMessage },
    };
    for (const Case &c : cases) {
        offerArchive(c.archive);
        UpdateService service(environment());
        check(service);
        EXPECT_EQ(service.statusText(), c.message) << c.name;
        expectNothingInstalled(c.name);
        // Looks one level above the temporary folder. An entry that escaped but stayed inside the
        // temporary folder is caught by the listing in expectNothingInstalled().
        EXPECT_FALSE(QFile::exists(path(QStringLiteral("escaped")))) << c.name;
    }

    // A 404 for the archive gives the general text about a bad answer, while a 404 for the
    // manifest means that no version is published yet.
    m_server.offer(QStringLiteral("2.0"), m_server.archiveUrl(QStringLiteral("missing.zip")));
    UpdateService service(environment());
    check(service);
    EXPECT_EQ(service.statusText(), badResponseMessage);
    expectNothingInstalled("archive answered 404");
}

// These archives are signed with the right key and unchanged, so only their VERSION can stop them.
// It has to match the offer and be newer than 1.0. The match is stricter than isSameRelease():
// 2.0.0 signed for an offer of 2.0 is refused, although both count as the same release.
TEST_F(UpdateServiceTest, OnlyTheSignedVersionThatIsOfferedAndNewerIsInstalled)
{
    struct Case {
        const char *name;
        const char *offered;
        const char *signedVersion; ///< none: the release has no VERSION
    };
    // The first row is signed as 2.0, which is newer than 1.0 but is not the offered 9.9.9. The
    // second is the running 1.0 under a higher number.
    const Case cases[] = {
        { "older release offered as a newer one", "9.9.9", "2.0" },
        { "the running release offered as a newer one", "2.0", "1.0" },
        { "a release older than the running one", "2.0", "0.9" },
        { "a release without its version", "2.0", nullptr },
        { "a release candidate offered as the release", "2.0.0", "2.0.0-rc1" },
        { "the offered numbers written otherwise", "2.0", "2.0.0" },
        { "a version that is no version", "2.0", "2.0 beta" },
    };
    for (const Case &c : cases) {
        const QString folder = path(QStringLiteral("release/Dictane"));
        QDir(path(QStringLiteral("release"))).removeRecursively();
        // "none" only fills the file that is removed right below. As the removal comes before
        // signing, the signature fits a folder without VERSION, unlike the row "file missing" in
        // the test above.
        writeInstallFolder(folder, c.signedVersion ? QByteArray(c.signedVersion) : QByteArray("none"));
        if (!c.signedVersion)
            QFile::remove(folder + QStringLiteral("/VERSION"));
        m_server.setArchive(QStringLiteral("Dictane.zip"), signedArchive(folder, m_key.secretKey));
        m_server.offer(QString::fromLatin1(c.offered), m_server.archiveUrl(QStringLiteral("Dictane.zip")));
        UpdateService service(environment());
        check(service);
        EXPECT_EQ(service.statusText(), signatureMessage) << c.name;
        expectNothingInstalled(c.name);
    }
}

// The limit itself is still allowed: with an archive of n bytes, a limit of n - 1 refuses it and a
// limit of n installs it.
TEST_F(UpdateServiceTest, AnArchiveLargerThanTheLargestSizeIsRefused)
{
    const QByteArray archive = newVersionArchive(m_key.secretKey);
    offerArchive(archive);
    UpdateService::Environment small = environment();
    small.largestArchive = archive.size() - 1;
    UpdateService service(small);
    check(service);
    EXPECT_EQ(service.statusText(), badResponseMessage);
    expectNothingInstalled("archive too large");

    small.largestArchive = archive.size();
    UpdateService fits(small);
    fits.checkNow(true);
    ASSERT_TRUE(waitUntil([&] { return fits.phase() == UpdateService::Phase::installing; }, 30000))
        << fits.statusText().toStdString();
    // The swap goes on in another process after the installing phase is reached. The test waits
    // for its end because the fixture then deletes the folders it works on.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(relaunchedReport()); }, 30000));
    EXPECT_EQ(relaunchReport(relaunchedReport()).value(QStringLiteral("version")), QStringLiteral("2.0"));
}

// The limit applies to the whole answer, not to the pause between bytes: at one byte every 20 ms,
// about 25 bytes arrive in 500 ms and no pause looks too long.
TEST_F(UpdateServiceTest, AServerThatTricklesItsAnswerIsGivenUpAtTheTimeLimit)
{
    m_server.offer(QStringLiteral("2.0"), m_server.archiveUrl(QStringLiteral("trickle.zip")));
    struct Case {
        const char *name;
        bool manifest; ///< version.json trickles, else the archive
    };
    // The archive first: version.json trickles from then on.
    for (const Case c : { Case { "archive", false }, Case { "version.json", true } }) {
        if (c.manifest)
            m_server.trickleManifest();
        // The conditional below yields one of the two limits as an assignable member, so only the
        // limit for the trickling answer is shortened and the other keeps its default.
        UpdateService::Environment limited = environment();
        // A byte arrives every 20 ms, far within the idle time-outs.
        (c.manifest ? limited.manifestTimeLimit : limited.archiveTimeLimit) = 500ms;
        UpdateService service(limited);
        check(service);
        EXPECT_EQ(service.statusText(), noConnectionMessage) << c.name;
        EXPECT_TRUE(service.canCheck()) << c.name;
        expectNothingInstalled(c.name);
    }
    // The one request comes from the first case. In the second the manifest never completes, so no
    // archive address is known.
    EXPECT_EQ(m_server.archiveRequests(), 1);
}

// The bodies here are of no use to the updater, yet they never end, so reading has to stop by size
// even for an error status or a redirect.
TEST_F(UpdateServiceTest, EndlessBodiesOfAnErrorOrARedirectEndAtTheCapWithTheirMessage)
{
    struct Case {
        const char *name;
        bool manifest; ///< version.json is redirected, else the archive answers 500
        QString message;
    };
    // The archive first: version.json is redirected from then on.
    for (const Case &c : { Case { "archive answering 500", false, badResponseMessage },
             Case { "version.json redirected", true, noConnectionMessage } }) {
        if (c.manifest)
            m_server.redirectManifestEndlessly();
        else
            m_server.offer(QStringLiteral("2.0"), m_server.archiveUrl(QStringLiteral("endless.zip")));
        // The counter covers the server's whole life, so only the difference belongs to this case.
        const qint64 sentBefore = m_server.endlessBytesSent();
        UpdateService service(environment());
        check(service);
        EXPECT_EQ(service.statusText(), c.message) << c.name;
        // The cap, what is read between two looks at the count, and the sockets' buffers.
        EXPECT_LT(m_server.endlessBytesSent() - sentBefore, 8 * kLargestHttpAnswer) << c.name;
        expectNothingInstalled(c.name);
    }
}

// A valid newer archive is on offer, yet the request counter has to stay at zero: whether the
// folder can be replaced is settled before anything is downloaded.
TEST_F(UpdateServiceTest, AFolderThatCannotBeReplacedIsRefusedBeforeTheDownload)
{
    offerArchive(newVersionArchive(m_key.secretKey));

    m_installFolder.clear(); // running from a build tree or /usr/bin
    UpdateService elsewhere(environment());
    check(elsewhere);
    EXPECT_EQ(elsewhere.statusText(),
        QStringLiteral(
            "Dictane läuft nicht aus einem Installationsordner „Dictane“ und kann sich deshalb nicht "
            "selbst aktualisieren."));

    // A folder nobody may write in, root included (a root-owned /opt is the same for a user).
    m_installFolder = QStringLiteral("/proc/Dictane");
    // The message names /proc and not /proc/Dictane, because replacing a folder takes write
    // permission in its parent.
    UpdateService readOnly(environment());
    check(readOnly);
    EXPECT_EQ(readOnly.statusText(),
        QStringLiteral("Keine Schreibrechte in /proc — Dictane kann sich dort nicht selbst aktualisieren."));
    EXPECT_EQ(m_server.archiveRequests(), 0);
    expectNothingInstalled("not replaceable");
}

// The server holds back the archive, which keeps the service in the downloading phase while
// further requests come in. They must neither change the phase nor be queued: one manifest request
// remains the total at the end.
TEST_F(UpdateServiceTest, ARequestDuringADownloadChangesNothing)
{
    m_server.offer(QStringLiteral("2.0"), m_server.archiveUrl(QStringLiteral("missing.zip")));
    m_server.stallArchives();
    UpdateService service(environment());
    service.checkNow(true);
    ASSERT_TRUE(waitUntil([&] { return m_server.archiveRequests() == 1; }, 30000));
    ASSERT_EQ(service.phase(), UpdateService::Phase::downloading);
    EXPECT_EQ(service.statusText(), QStringLiteral("Lade 2.0 herunter …"));
    EXPECT_FALSE(service.canCheck());

    // Set up only once downloading is reached, so the changes that led there are not counted.
    QSignalSpy changes(&service, &UpdateService::phaseChanged);
    service.checkNow(true);
    service.autoUpdateOnLaunch();
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(service.phaseText(), QStringLiteral("2.0"));

    // The held request is now answered, and as missing.zip was never stored, the check ends in an
    // error. Without the release the wait below would run out.
    m_server.releaseArchives();
    ASSERT_TRUE(waitUntil([&] { return !service.isBusy(); }, 30000));
    EXPECT_EQ(m_server.manifestRequests(), 1);
    expectNothingInstalled("archive missing");
}

// The file state/update-attempt names the version last tried. At launch an offer of the same
// release is skipped with a hint, while another release, or a check started with checkNow(), goes
// ahead.
TEST_F(UpdateServiceTest, AVersionWhoseInstallDidNotTakeIsNotInstalledAgainAtLaunch)
{
    // Fails its signature check, so a download shows as signatureMessage and no case really
    // installs anything.
    const QByteArray broken = newVersionArchive(
        m_key.secretKey, [](const QString &f) { QFile::remove(f + QStringLiteral("/VERSION")); });
    m_server.setArchive(QStringLiteral("Dictane-2.0.zip"), broken);
    const QString guarded = QStringLiteral(
        "Das Update auf %1 ließ sich zuletzt nicht installieren. „Jetzt prüfen & installieren“ "
        "versucht es erneut.");
    struct Case {
        const char *attempted;
        QString offered;
        bool again; ///< the offered version is downloaded again at launch
    };
    const Case cases[] = {
        { "2.0", QStringLiteral("2.0"), false },
        // The same release however it is written.
        { "2.0", QStringLiteral("v2.0"), false },
        { "2.0", QStringLiteral("V2.0"), false },
        { "2.0", QStringLiteral(" 2.0"), false },
        { "2.0", QStringLiteral("2.0\t"), false },
        { "2.0", QStringLiteral("2.0.0"), false },
        { "2.0\n", QStringLiteral("2.0"), false },
        // Another release is tried.
        { "2.0", QStringLiteral("2.0.1"), true },
        { "1.9", QStringLiteral("2.0"), true },
    };
    for (const Case &c : cases) {
        // Written anew for every case, so none depends on what the previous one left there.
        writeFile(path(QStringLiteral("state/update-attempt")), c.attempted);
        // replace() changes the string in place, hence the copy. JSON allows no raw tab inside a
        // string, so it is sent as a backslash and a t and becomes a tab again when parsed.
        QString inJson = c.offered;
        m_server.offer(inJson.replace(QLatin1Char('\t'), QStringLiteral("\\t")),
            m_server.archiveUrl(QStringLiteral("Dictane-2.0.zip")));
        const int requestsBefore = m_server.archiveRequests();
        UpdateService atLaunch(environment());
        atLaunch.autoUpdateOnLaunch();
        // Relies on the service being busy as soon as autoUpdateOnLaunch() returns; otherwise the
        // wait would end before the check began.
        ASSERT_TRUE(waitUntil([&] { return !atLaunch.isBusy(); }, 30000));
        const std::string name = c.offered.toStdString() + " after " + c.attempted;
        EXPECT_EQ(m_server.archiveRequests() - requestsBefore, c.again ? 1 : 0) << name;
        // The hint shows the offer without spaces and prefix: " 2.0" and "v2.0" appear as 2.0,
        // while 2.0.0 stays as written.
        EXPECT_EQ(
            atLaunch.statusText(), c.again ? signatureMessage : guarded.arg(UpdateVersion::bare(c.offered)))
            << name;
    }

    // The button tries again (and here meets the broken archive).
    writeFile(path(QStringLiteral("state/update-attempt")), "2.0");
    m_server.offer(QStringLiteral("2.0"), m_server.archiveUrl(QStringLiteral("Dictane-2.0.zip")));
    const int requestsBefore = m_server.archiveRequests();
    UpdateService onRequest(environment());
    check(onRequest);
    EXPECT_EQ(m_server.archiveRequests() - requestsBefore, 1);
    EXPECT_EQ(onRequest.statusText(), signatureMessage);
    expectNothingInstalled("install failed before");
}

TEST_F(UpdateServiceTest, ABuildWithoutUpdateServerNeverChecks)
{
    UpdateService::Environment unconfigured = environment();
    // Clears both the address and the key. Without them the service stays idle, and both ways to
    // start a check return without effect.
    unconfigured.server = {};
    UpdateService service(unconfigured);
    EXPECT_FALSE(service.isConfigured());
    EXPECT_FALSE(service.canCheck());
    EXPECT_EQ(service.statusText(), QStringLiteral("Updates sind in diesem Build nicht eingerichtet."));
    service.autoUpdateOnLaunch();
    service.checkNow(true);
    // Nothing was started: a check would have left idle before returning.
    EXPECT_EQ(service.phase(), UpdateService::Phase::idle);
}

// Follows one install through to the new copy. Up to the call of quit the test sets the pace
// through the scheduler; after that a separate process swaps the folders, and its progress can
// only be seen on disk.
TEST_F(UpdateServiceTest, AnInstallWaitsForRunningWorkThenSwapsTheFolderAndStartsTheNewCopy)
{
    // Set in the test's own environment before the install starts, so the new copy can only know
    // it if the environment is handed on.
    qputenv("DICTANE_TEST_SESSION_MARK", "passed on");
    offerArchive(newVersionArchive(m_key.secretKey));
    m_busy = true;
    UpdateService service(environment());
    service.checkNow(true);
    // Downloaded and checked, the install waits for the dictation to end.
    ASSERT_TRUE(waitUntil([&] { return m_scheduler.pendingCount() > 0; }, 30000))
        << service.statusText().toStdString();
    // Waiting has no phase of its own; the service still counts as downloading.
    EXPECT_EQ(service.phase(), UpdateService::Phase::downloading);
    EXPECT_EQ(m_quitCalls, 0);
    m_scheduler.advance(1s);
    EXPECT_EQ(m_quitCalls, 0);
    // The look after one second found work still running and scheduled exactly one more, so
    // repeated looks do not pile up.
    ASSERT_EQ(m_scheduler.pendingCount(), 1);

    m_busy = false;
    // The next look finds no work. Installing and the call of quit both happen inside advance(),
    // so they are checked without waiting.
    m_scheduler.advance(1s);
    EXPECT_EQ(service.phase(), UpdateService::Phase::installing);
    EXPECT_EQ(service.statusText(), QStringLiteral("Installiere Update — Dictane startet gleich neu."));
    EXPECT_EQ(m_quitCalls, 1);

    ASSERT_TRUE(waitUntil([&] { return QFile::exists(relaunchedReport()); }, 30000));
    const QMap<QString, QString> report = relaunchReport(relaunchedReport());
    EXPECT_EQ(report.value(QStringLiteral("version")), QStringLiteral("2.0"));
    EXPECT_EQ(report.value(QStringLiteral("folder")), installFolder());
    EXPECT_EQ(report.value(QStringLiteral("TARGET_APP")), installFolder());
    EXPECT_TRUE(report.value(QStringLiteral("NEW_APP"))
                    .startsWith(temporaryFolder() + QStringLiteral("/dictane-update-")));
    // The desktop session reaches the new copy.
    EXPECT_EQ(report.value(QStringLiteral("DICTANE_TEST_SESSION_MARK")), QStringLiteral("passed on"));
    for (const char *name :
        { "HOME", "DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR" }) {
        if (qEnvironmentVariableIsSet(name)) {
            EXPECT_EQ(report.value(QString::fromLatin1(name)), qEnvironmentVariable(name)) << name;
        }
    }
    qunsetenv("DICTANE_TEST_SESSION_MARK");

    EXPECT_EQ(entriesOf(path(QStringLiteral("Applications"))),
        (QStringList { QStringLiteral("Dictane"), QStringLiteral("relaunched.txt") }));
    // The marker files carry the version in their names. Finding the new one without the old one
    // shows that the folder was replaced and not copied over.
    EXPECT_TRUE(QFile::exists(installFolder() + QStringLiteral("/only-in-2.0")));
    EXPECT_FALSE(QFile::exists(installFolder() + QStringLiteral("/only-in-1.0")));
    // verify() reports a mismatch by throwing. Running it on the installed folder shows that the
    // swap neither lost nor changed a signed file.
    EXPECT_NO_THROW(UpdateSignature::verify(installFolder(), m_key.publicKey));
    // Checked without waiting, so the unpacked copy has to be gone by the time the report exists.
    EXPECT_EQ(entriesOf(temporaryFolder()), QStringList());
    // The attempt stays on record after a successful install too. It holds back only a launch that
    // is offered 2.0 again, not one offered 2.0.1.
    EXPECT_EQ(readFile(path(QStringLiteral("state/update-attempt"))), "2.0");
}

} // namespace
