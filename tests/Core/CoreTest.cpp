#include "Core/Errors.h"
#include "Core/PrivateFiles.h"
#include "Core/Task.h"
#include "TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>

TEST(Errors, onlyCancelledIsACancellation)
{
    EXPECT_TRUE(isCancellation(Cancelled()));
    EXPECT_TRUE(isCancellation(std::make_exception_ptr(Cancelled())));
    EXPECT_FALSE(isCancellation(UserFacingError(QStringLiteral("Zeitüberschreitung"))));
    EXPECT_FALSE(isCancellation(std::runtime_error("timeout")));
    EXPECT_FALSE(isCancellation(std::exception_ptr()));
}

TEST(Errors, descriptionOfForeignErrorsIsGerman)
{
    EXPECT_EQ(errorDescription(UserFacingError(QStringLiteral("Text"))), QStringLiteral("Text"));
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
    auto work = [&](QPointer<QObject> owner) {
        return BackgroundTask::start([&, owner](std::stop_token) {
            // Report only once the test has dropped the second owner.
            while (!ownerDeleted)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            deliverTo(owner, [&](QObject *) { ++delivered; });
            ++finished;
        });
    };
    BackgroundTask a = work(alive);
    BackgroundTask b = work(gone);
    delete gone;
    ownerDeleted = true;
    ASSERT_TRUE(waitUntil([&] { return finished == 2; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, 1);
    delete alive;
}

TEST(BackgroundTask, cancelAndDropRequestAStop)
{
    // The work only ends when asked to; each flag is its own, so that a test of one way cannot
    // pass through the other.
    auto untilStopped = [](std::atomic<bool> &sawStop) {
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
    EXPECT_TRUE(kept.token().stop_requested());

    std::atomic<bool> droppedSawStop = false;
    {
        BackgroundTask dropped = untilStopped(droppedSawStop);
    }
    EXPECT_TRUE(waitUntil([&] { return droppedSawStop.load(); }))
        << "dropping the handle did not stop the work";
}

TEST(PrivateFiles, folderAndFilesArePrivate)
{
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("a/Dictane"));
    ASSERT_TRUE(ensurePrivateDirectory(folder));
    ASSERT_TRUE(ensurePrivateDirectory(folder)); // an existing folder is no error
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const QString file = folder + QStringLiteral("/x.json");
    ASSERT_TRUE(writePrivateFileAtomically(file, "one"));
    ASSERT_TRUE(writePrivateFileAtomically(file, "two"));
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    QFile read(file);
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    EXPECT_EQ(read.readAll(), QByteArray("two"));
}

TEST(PrivateFiles, failedWriteKeepsTheOldFile)
{
    QTemporaryDir root;
    EXPECT_FALSE(writePrivateFileAtomically(root.filePath(QStringLiteral("missing/x.json")), "x"));

    // A write that fails halfway (the disk full, here a file size limit) leaves the old content:
    // a file rewritten in place would be cut short by now.
    const QString file = root.filePath(QStringLiteral("settings.json"));
    ASSERT_TRUE(writePrivateFileAtomically(file, "old content"));
    {
        struct FileSizeLimit {
            rlimit saved {};
            void (*savedHandler)(int) = nullptr;
            explicit FileSizeLimit(rlim_t bytes)
            {
                ::getrlimit(RLIMIT_FSIZE, &saved);
                // Past the limit a write fails with EFBIG instead of ending the process.
                savedHandler = std::signal(SIGXFSZ, SIG_IGN);
                rlimit limit = saved;
                limit.rlim_cur = bytes;
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            ~FileSizeLimit()
            {
                ::setrlimit(RLIMIT_FSIZE, &saved);
                std::signal(SIGXFSZ, savedHandler);
            }
        } limit(4);
        EXPECT_FALSE(writePrivateFileAtomically(file, QByteArray(100'000, 'n')));
    }
    QFile read(file);
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    EXPECT_EQ(read.readAll(), QByteArray("old content"));
}
