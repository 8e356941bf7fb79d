#include <glib.h>

#include "StandInSession.h"

#include "Services/DesktopEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>


namespace {

QString execOf(const QString &file)
{
    g_autoptr(GKeyFile) keys = g_key_file_new();
    if (!g_key_file_load_from_file(keys, QFile::encodeName(file).constData(), G_KEY_FILE_NONE, nullptr))
        return {};
    g_autofree gchar *exec = g_key_file_get_string(keys, "Desktop Entry", "Exec", nullptr);
    gint argc = 0;
    g_auto(GStrv) argv = nullptr;
    if (!exec || !g_shell_parse_argv(exec, &argc, &argv, nullptr))
        return {};
    return QString::fromUtf8(argv[0]);
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

// The whole move as the user starts it from the settings: a copy run from Downloads replaces the
// older copy in ~/Applications, points the autostart file and the menu at it, ends, and the copy in
// ~/Applications runs afterwards.
TEST(MoveAndRelaunchTest, TheCopyInApplicationsRunsAfterTheMove)
{
    StandInSession session;
    const QString oldExecutable = session.installAt(session.root() + QStringLiteral("/Downloads/Dictane"));
    const QString applications = session.root() + QStringLiteral("/Applications/Dictane");
    session.installAt(applications);
    writeFile(applications + QStringLiteral("/older-version"), "1");
    const QString autostart = session.root() + QStringLiteral("/autostart/") + DesktopEntry::fileName();
    writeFile(autostart, DesktopEntry::entryFor(oldExecutable));

    auto old = session.start(oldExecutable, { QStringLiteral("move") });
    ASSERT_TRUE(StandInSession::waitForLine(*old, "requested")) << old->readAllStandardError().toStdString();

    const QString newExecutable = applications + QStringLiteral("/bin/dictane");
    EXPECT_FALSE(QFileInfo::exists(applications + QStringLiteral("/older-version")));
    EXPECT_TRUE(QFileInfo(newExecutable).isExecutable());
    EXPECT_EQ(execOf(autostart), newExecutable);
    EXPECT_EQ(execOf(session.root() + QStringLiteral("/applications/") + DesktopEntry::fileName()), newExecutable);
    QString failure;
    const auto started = session.endAndAwaitRelaunch(*old, &failure);
    ASSERT_TRUE(started) << failure.toStdString();
    EXPECT_EQ(started->executable, newExecutable);
    EXPECT_TRUE(started->locked) << "the new copy found the old one still running";
    EXPECT_EQ(started->display, qEnvironmentVariable("DISPLAY"));
    EXPECT_TRUE(StandInSession::isRunning(started->pid)) << "the new copy is not running";
}
