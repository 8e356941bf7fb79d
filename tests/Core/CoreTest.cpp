/*
 * Tests how errors are classified and worded, how background work is stopped and hands results to
 * its owner, and how private folders and files are created and replaced. The file tests follow one
 * pattern: put content in place, make a later write fail through a process-wide size limit or a
 * full tmpfs, then check the reported German reason, the old content and the folder listing. The
 * small stat and read helpers turn failures into values that no expectation uses, so a missing
 * path shows up as a mismatch. Temporary folders keep the tests apart on disk.
 */
#include "Core/Errors.h"
#include "Core/PrivateFiles.h"
#include "Core/Task.h"
#include "Fakes/OtherUsersFolder.h"
#include "Fakes/SmallTmpfs.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(Errors, onlyCancelledIsACancellation)
{
    // Both forms are covered, the exception itself and an exception_ptr that holds it, since work
    // on another thread can only hand over the latter.
    EXPECT_TRUE(isCancellation(Cancelled()));
    EXPECT_TRUE(isCancellation(std::make_exception_ptr(Cancelled())));
    EXPECT_FALSE(isCancellation(UserFacingError(QStringLiteral("Zeitüberschreitung"))));
    EXPECT_FALSE(isCancellation(std::runtime_error("timeout")));
    // A null exception_ptr must be answered without rethrowing it, because std::rethrow_exception
    // on null is undefined.
    EXPECT_FALSE(isCancellation(std::exception_ptr()));
}

TEST(Errors, descriptionOfForeignErrorsIsGerman)
{
    EXPECT_EQ(errorDescription(UserFacingError(QStringLiteral("Text"))), QStringLiteral("Text"));
    // The text of a foreign exception is kept after a German prefix, so "boom" gives "Unerwarteter
    // Fehler: boom", while a UserFacingError is passed through unchanged.
    EXPECT_EQ(errorDescription(std::make_exception_ptr(std::runtime_error("boom"))),
        QStringLiteral("Unerwarteter Fehler: boom"));
}

TEST(BackgroundTask, deliversToALivingOwnerAndDropsForAGoneOne)
{
    auto *alive = new QObject;
    auto *gone = new QObject;
    std::atomic<bool> ownerDeleted = false;
    std::atomic<int> finished = 0;
    int delivered = 0;
    // The raw pointer becomes a QPointer in this call, while both objects still exist; that is
    // what lets it turn null when the object is deleted later. It is captured by value, everything
    // else by reference.
    auto work = [&](QPointer<QObject> owner) {
        return BackgroundTask::start([&, owner](std::stop_token) {
            // Report only once the test has dropped the second owner.
            while (!ownerDeleted)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // The owner is looked at only now, after the wait. The counter below rises whether or
            // not anything is delivered, so it tells that both tasks got this far.
            deliverTo(owner, [&](QObject *) { ++delivered; });
            ++finished;
        });
    };
    BackgroundTask a = work(alive);
    BackgroundTask b = work(gone);
    // The deletion has to come before the flag is set: the workers spin on the flag and must not
    // touch the QPointer while it is being cleared.
    delete gone;
    ownerDeleted = true;
    ASSERT_TRUE(waitUntil([&] { return finished == 2; }));
    // Runs deliveries still queued for this thread. Without it the count could be read before the
    // living owner's callback has run.
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, 1);
    delete alive;
}

TEST(BackgroundTask, cancelAndDropRequestAStop)
{
    // The work only ends when asked to; each flag is its own, so that a test of one way cannot
    // pass through the other.
    auto untilStopped = [](std::atomic<bool> &sawStop) {
        // The flag is captured by reference, so callers declare it before the task and keep it
        // alive until the work has ended.
        return BackgroundTask::start([&sawStop](std::stop_token stop) {
            while (!stop.stop_requested())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sawStop = true;
        });
    };

    std::atomic<bool> cancelledSawStop = false;
    BackgroundTask kept = untilStopped(cancelledSawStop);
    ASSERT_TRUE(kept.isActive());
    kept.cancel();
    EXPECT_TRUE(waitUntil([&] { return cancelledSawStop.load(); })) << "cancel() did not stop the work";
    // The handle still gives out its token after cancel(), and that token reports the stop.
    EXPECT_TRUE(kept.token().stop_requested());

    std::atomic<bool> droppedSawStop = false;
    {
        // The handle dies at the end of this block, while its flag lives outside, because the work
        // may still write to it after the handle is gone.
        BackgroundTask dropped = untilStopped(droppedSawStop);
    }
    EXPECT_TRUE(waitUntil([&] { return droppedSawStop.load(); }))
        << "dropping the handle did not stop the work";
}

TEST(PrivateFiles, folderAndFilesArePrivate)
{
    QTemporaryDir root;
    // Neither "a" nor "Dictane" exists yet, so the call has to create both levels.
    const QString folder = root.filePath(QStringLiteral("a/Dictane"));
    ASSERT_TRUE(ensureOwnPrivateDirectory(folder));
    ASSERT_TRUE(ensureOwnPrivateDirectory(folder)); // an existing folder is no error
    struct stat info { };
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    // The mask removes the file type bits that st_mode also carries: 040700 becomes 0700.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const QString file = folder + QStringLiteral("/x.json");
    ASSERT_TRUE(writePrivateFileAtomically(file, "one"));
    // The second write replaces an existing file, so the mode and content checked below are those
    // after a replacement.
    ASSERT_TRUE(writePrivateFileAtomically(file, "two"));
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    QFile read(file);
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    EXPECT_EQ(read.readAll(), QByteArray("two"));
}

namespace {

// Gives 0 when stat fails, which matches neither 0700 nor 0600. As stat follows links, the mode of
// a linked folder is that of its target.
unsigned modeOf(const QString &path)
{
    struct stat info { };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 0777 : 0;
}

uid_t ownerOf(const QString &path)
{
    struct stat info { };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_uid : uid_t(-1);
}

// The marker keeps a file that cannot be opened apart from one that is empty.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

/// Lets a write fail past `bytes` of a file, with EFBIG, for every user: a full disk that needs no
/// mount. Held for the process while alive.
class FileSizeLimit {
public:
    // The signal is ignored before the limit is lowered, so no write can meet the limit while
    // SIGXFSZ still has its default, fatal action.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        // Past the limit a write fails with EFBIG instead of ending the process.
        m_savedHandler = std::signal(SIGXFSZ, SIG_IGN);
        // Starts from the saved values so that the hard limit stays as it is. Only the soft limit
        // is lowered, which an ordinary user may raise again; a lowered hard limit could not be
        // undone.
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the constructor in reverse: the limit goes first, the handler after it.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_savedHandler);
    }
    // A copy would restore the limit and the handler a second time, possibly in the middle of
    // another guard's life.
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_saved {};
    void (*m_savedHandler)(int) = nullptr;
};

} // namespace

TEST(PrivateFiles, aPrivateFolderIsMadeAgainWhenMissingAndRefusedWhenNotTheUsersOwn)
{
    QTemporaryDir root;
    const QString own = root.filePath(QStringLiteral("own"));
    ASSERT_TRUE(QDir().mkpath(own));
    OtherUsersFolder theirs(root.filePath(QStringLiteral("others")));
    unsigned theirMode = 0;
    struct Case {
        const char *name;
        QString path;
        // Prepares the path just before the check; left empty when the case needs nothing of its
        // own.
        std::function<void(const QString &path)> layOut;
        // Says whether a symbolic link at the path itself is rejected or accepted when it leads to
        // a folder of the user's.
        FolderLink link;
        /// Empty when the folder is made ready; "%1" stands for the path. One that ends in "(" is
        /// followed by the system's words.
        QString reason;
    };
    // The order matters, as later cases build on earlier ones: "file/Dictane" needs the file made
    // by "a file", and "theirsLinked" needs the folder that the case before it has given away.
    const Case cases[] = {
        { "missing with its parents", root.filePath(QStringLiteral("gone/a/Dictane")), {},
            FolderLink::refused, {} },
        { "open to others", root.filePath(QStringLiteral("wide")),
            [](const QString &path) {
                // The mode is set explicitly afterwards, since the one mkpath leaves depends on
                // the umask.
                QDir().mkpath(path);
                ::chmod(QFile::encodeName(path).constData(), 0755);
            },
            FolderLink::refused, {} },
        { "a link to a folder of the user's", root.filePath(QStringLiteral("link")),
            [&](const QString &path) { QFile::link(own, path); }, FolderLink::refused,
            QStringLiteral("„%1“ ist ein symbolischer Link, kein eigener Ordner") },
        { "a link the data folder may be", root.filePath(QStringLiteral("data")),
            [&](const QString &path) { QFile::link(own, path); }, FolderLink::followed, {} },
        { "a link that leads nowhere", root.filePath(QStringLiteral("dangling")),
            [&](const QString &path) { QFile::link(root.filePath(QStringLiteral("nowhere")), path); },
            FolderLink::followed, QStringLiteral("„%1“ ist ein symbolischer Link, kein eigener Ordner") },
        { "a file", root.filePath(QStringLiteral("file")),
            [](const QString &path) {
                // Opening for writing creates an empty file, which stays behind as the false
                // parent of the next case.
                QFile file(path);
                file.open(QIODevice::WriteOnly);
            },
            FolderLink::followed, QStringLiteral("„%1“ ist kein Ordner") },
        { "a parent that is a file", root.filePath(QStringLiteral("file/Dictane")), {}, FolderLink::refused,
            QStringLiteral("Der Ordner „%1“ konnte nicht angelegt werden (") },
        { "someone else's folder", theirs.path(),
            [&](const QString &) {
                ASSERT_TRUE(theirs.giveAway()) << theirs.why().toStdString();
                // Recorded after the folder changed hands and before the call under test, so the
                // comparison after the loop shows whether a refusal altered it.
                theirMode = modeOf(theirs.path());
            },
            FolderLink::refused, QStringLiteral("Der Ordner „%1“ gehört einem anderen Benutzer") },
        { "a link to someone else's folder", root.filePath(QStringLiteral("theirsLinked")),
            [&](const QString &path) { QFile::link(theirs.path(), path); }, FolderLink::followed,
            QStringLiteral("Der Ordner „%1“ gehört einem anderen Benutzer") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.layOut)
            c.layOut(c.path);
        QString reason;
        const bool ready = ensureOwnPrivateDirectory(c.path, c.link, &reason);
        if (c.reason.isEmpty()) {
            EXPECT_TRUE(ready) << reason.toStdString();
            // For the "data" link this and the owner check see the target, "own", not the link.
            EXPECT_EQ(modeOf(c.path), 0700u);
            EXPECT_EQ(ownerOf(c.path), ::getuid());
        } else {
            EXPECT_FALSE(ready);
            // Puts the path into the expected text: the "a file" case expects „<root>/file“ ist
            // kein Ordner.
            const QString expected = c.reason.arg(c.path);
            if (expected.endsWith(QLatin1Char('(')))
                EXPECT_TRUE(reason.startsWith(expected)) << reason.toStdString();
            else
                EXPECT_EQ(reason, expected);
        }
    }
    // What was refused is left as it was.
    EXPECT_EQ(modeOf(theirs.path()), theirMode);
    EXPECT_EQ(modeOf(own), 0700u); // followed as the data folder, and tightened then
}

TEST(PrivateFiles, failedWriteKeepsTheOldFile)
{
    QTemporaryDir root;
    // The parent folder does not exist, and the write fails instead of creating it.
    EXPECT_FALSE(writePrivateFileAtomically(root.filePath(QStringLiteral("missing/x.json")), "x"));

    // A write that fails halfway (the disk full, here a file size limit) leaves the old content:
    // a file rewritten in place would be cut short by now.
    const QString file = root.filePath(QStringLiteral("settings.json"));
    // Written before the limit applies, as its 11 bytes would not fit into the 4 allowed below.
    ASSERT_TRUE(writePrivateFileAtomically(file, "old content"));
    {
        FileSizeLimit limit(4);
        EXPECT_FALSE(writePrivateFileAtomically(file, QByteArray(100'000, 'n')));
    }
    QFile read(file);
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    EXPECT_EQ(read.readAll(), QByteArray("old content"));
}

TEST(PrivateFiles, aWriteThatCannotBeFlushedKeepsTheOldFileAtAnySize)
{
    // A small write lands in a buffer and fails only when it is flushed; a large one fails at
    // once. Neither may replace the old file, nor leave its temporary file behind; a file the
    // user keeps elsewhere and links in is written through its link, which stays.
    for (const bool linked : { false, true }) {
        for (const qsizetype size : { qsizetype(100), qsizetype(100'000) }) {
            SCOPED_TRACE(testing::Message() << size << " bytes" << (linked ? " through a link" : ""));
            // A new folder for each combination, so that a leftover of one run cannot show up in
            // the listing of the next.
            QTemporaryDir root;
            ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("kept"))));
            const QString target = root.filePath(
                linked ? QStringLiteral("kept/history.json") : QStringLiteral("history.json"));
            // Without a link this is the same path as the target; with one it is the link that
            // leads to "kept/history.json".
            const QString file = root.filePath(QStringLiteral("history.json"));
            ASSERT_TRUE(writePrivateFileAtomically(target, "old content"));
            if (linked) {
                ASSERT_TRUE(QFile::link(target, file));
            }
            QString reason;
            {
                // Both sizes, 100 and 100,000, exceed these 20 bytes, so the two runs must fail
                // with the same reason.
                FileSizeLimit limit(20);
                EXPECT_FALSE(writePrivateFileAtomically(file, QByteArray(size, 'n'), &reason));
            }
            EXPECT_EQ(reason, QStringLiteral("Die Datei ist größer, als das System erlaubt"));
            EXPECT_EQ(contentOf(target), QByteArray("old content"));
            // Hidden and system entries are listed too, so a temporary file with a leading dot
            // would be noticed. "kept" is a folder and does not appear.
            EXPECT_EQ(QDir(root.path()).entryList(QDir::Files | QDir::System | QDir::Hidden),
                QStringList { QStringLiteral("history.json") });
            // Looks beside the link's target as well, where a temporary file could also be left;
            // in the unlinked run the folder must still be empty.
            EXPECT_EQ(QDir(root.filePath(QStringLiteral("kept"))).entryList(QDir::Files | QDir::Hidden),
                linked ? QStringList { QStringLiteral("history.json") } : QStringList());

            ASSERT_TRUE(writePrivateFileAtomically(file, "new"));
            EXPECT_EQ(contentOf(target), QByteArray("new"));
            // Replacing the link itself would also make the content readable at this path, so only
            // this check shows that the link survived.
            EXPECT_EQ(QFileInfo(file).isSymLink(), linked);
            EXPECT_EQ(modeOf(target), 0600u);
        }
    }
}

TEST(PrivateFiles, aFullDiskKeepsTheOldFileAndSaysSoInGerman)
{
    if (ranInOwnMountNamespace())
        return;
    QTemporaryDir root;
    // Declared after the folder it is mounted on and therefore destroyed before it.
    SmallTmpfs disk(root.path());
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << disk.error();
    const QString file = root.filePath(QStringLiteral("settings.json"));
    const QByteArray old(3000, 'o');
    // Has to be written while there is still room; filling the disk comes next.
    ASSERT_TRUE(writePrivateFileAtomically(file, old));
    disk.fill(64 * 1024);
    // Even 200 bytes must fail, though they replace 3000: the old file keeps its space until the
    // new content is complete.
    for (const qsizetype size : { qsizetype(200), qsizetype(20'000) }) {
        SCOPED_TRACE(size);
        QString reason;
        EXPECT_FALSE(writePrivateFileAtomically(file, QByteArray(size, 'n'), &reason));
        EXPECT_EQ(reason, QStringLiteral("Der Speicherplatz ist voll"));
        EXPECT_EQ(contentOf(file), old);
        // The listing is sorted by name, so "filler", which takes up the space, comes before
        // "settings.json"; a third entry would be a leftover of the failed write.
        EXPECT_EQ(QDir(root.path()).entryList(QDir::Files | QDir::Hidden),
            QStringList({ QStringLiteral("filler"), QStringLiteral("settings.json") }));
    }
    // With room again the same write goes through.
    ASSERT_TRUE(QFile::remove(root.filePath(QStringLiteral("filler"))));
    EXPECT_TRUE(writePrivateFileAtomically(file, "new"));
    EXPECT_EQ(contentOf(file), QByteArray("new"));
}
