#include "StandInSession.h"

#include "Core/Errors.h"
#include "Services/DetachedRelaunch.h"

#include <QFile>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <csignal>

TEST(DetachedRelaunchTest, StartsTheProgramOnlyAfterThisProcessHasEndedWithItsEnvironment)
{
    StandInSession session;
    const QString executable = session.installAt(session.root() + QStringLiteral("/Dictane"));
    auto old = session.start(executable, { QStringLiteral("relaunch") }, QStringLiteral("session value"));
    ASSERT_TRUE(StandInSession::waitForLine(*old, "requested")) << old->readAllStandardError().toStdString();

    // The old copy still holds the lock; what is to start the new one must wait for its end.
    ASSERT_TRUE(StandInSession::waitForWaitingRelaunch(*old)) << "the program was started at once";
    EXPECT_TRUE(session.starts().isEmpty());
    ASSERT_TRUE(StandInSession::release(*old));

    ASSERT_TRUE(session.waitForStarts(1));
    const StandInStart started = session.starts().constFirst();
    EXPECT_EQ(started.executable, executable);
    EXPECT_TRUE(started.locked) << "the relaunched copy found the old one still running";
    EXPECT_EQ(started.display, qEnvironmentVariable("DISPLAY"));
    EXPECT_EQ(started.mark, QStringLiteral("session value"));
    EXPECT_EQ(started.arguments, QStringList{ QStringLiteral("two words") });
    EXPECT_EQ(::kill(static_cast<pid_t>(started.pid), 0), 0) << "the relaunched copy is not running";
}

TEST(DetachedRelaunchTest, RefusesWhatCannotBeStarted)
{
    StandInSession session;
    const QString notExecutable = session.root() + QStringLiteral("/dictane");
    QFile file(notExecutable);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    for (const QString &program : { notExecutable, session.root() + QStringLiteral("/missing"), session.root(),
             QStringLiteral("dictane") })
        EXPECT_THROW(DetachedRelaunch::startAfterExit(program), UserFacingError) << program.toStdString();
}
