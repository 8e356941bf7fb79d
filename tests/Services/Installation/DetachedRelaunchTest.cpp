#include "StandInSession.h"

#include "Core/Errors.h"
#include "Services/DetachedRelaunch.h"

#include <QFile>
#include <QProcessEnvironment>

#include <gtest/gtest.h>


TEST(DetachedRelaunchTest, StartsTheProgramOnlyAfterThisProcessHasEndedWithItsEnvironment)
{
    StandInSession session;
    const QString executable = session.installAt(session.root() + QStringLiteral("/Dictane"));
    auto old = session.start(executable, { QStringLiteral("relaunch") }, QStringLiteral("session value"));
    // The request must have been made before the old process is ended, or there would be no
    // relaunch to await.
    ASSERT_TRUE(StandInSession::waitForLine(*old, "requested")) << old->readAllStandardError().toStdString();

    QString failure;
    const auto started = session.endAndAwaitRelaunch(*old, &failure);
    ASSERT_TRUE(started) << failure.toStdString();
    EXPECT_EQ(started->executable, executable);
    EXPECT_TRUE(started->locked) << "the relaunched copy found the old one still running";
    EXPECT_EQ(started->display, qEnvironmentVariable("DISPLAY"));
    EXPECT_EQ(started->mark, QStringLiteral("session value"));
    // The argument contains a space and must arrive as one, not split in two.
    EXPECT_EQ(started->arguments, QStringList{ QStringLiteral("two words") });
    EXPECT_TRUE(StandInSession::isRunning(started->pid)) << "the relaunched copy is not running";
}

TEST(DetachedRelaunchTest, RefusesWhatCannotBeStarted)
{
    StandInSession session;
    const QString notExecutable = session.root() + QStringLiteral("/dictane");
    QFile file(notExecutable);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // In turn: a file without execute permission, a missing one, a folder, and a bare name without
    // a path.
    for (const QString &program : { notExecutable, session.root() + QStringLiteral("/missing"), session.root(),
             QStringLiteral("dictane") })
        EXPECT_THROW(DetachedRelaunch::startAfterExit(program), UserFacingError) << program.toStdString();
}
