#include "TestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QMetaObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

const char ownMountNamespaceArgument[] = "--dictane-own-mount-namespace";
bool s_inOwnMountNamespaceChild = false;
QString s_ownMountNamespaceProblem;

bool writeWhole(const char *path, const QByteArray &text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    const int code = errno;
    ::close(fd);
    errno = code;
    return written;
}

// Whether this process may mount a tmpfs, tried on a folder of its own.
bool mayMountHere()
{
    QTemporaryDir probe;
    const QByteArray path = QFile::encodeName(probe.path());
    if (::mount("tmpfs", path.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4k") != 0)
        return false;
    ::umount2(path.constData(), MNT_DETACH);
    return true;
}

} // namespace

QString testDataPath(const QString &relative)
{
    return QStringLiteral(DICTANE_TEST_DATA_DIR "/") + relative;
}

QDBusMessage askForTheAccessibilityBus()
{
    return QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
            QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
        QDBus::Block, 20000);
}

bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

bool waitForPostedCalls(int timeoutMs)
{
    // Posted calls run in the order they were posted: this one comes after all that went before.
    const auto reached = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [reached] { *reached = true; }, Qt::QueuedConnection);
    return waitUntil([&] { return *reached; }, timeoutMs);
}

bool ranInOwnMountNamespace()
{
    if (s_inOwnMountNamespaceChild || mayMountHere())
        return false;
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString name
        = QString::fromUtf8(test->test_suite_name()) + QLatin1Char('.') + QString::fromUtf8(test->name());
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    // A process of more than one thread cannot enter a user namespace, and the linear algebra
    // library of the speech engine starts its threads as it is loaded, before main, unless told
    // to compute on one.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OPENBLAS_NUM_THREADS"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
        { QString::fromLatin1(ownMountNamespaceArgument), QStringLiteral("--gtest_filter=") + name,
            QStringLiteral("--gtest_also_run_disabled_tests") });
    // The test's own time limit bounds the wait.
    child.waitForFinished(-1);
    const QString output = QString::fromLocal8Bit(child.readAll());
    const bool exited = child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    static const QRegularExpression skipped(
        QStringLiteral("Skipped\n(.*?)\n\\[  SKIPPED \\]"), QRegularExpression::DotMatchesEverythingOption);
    if (const QRegularExpressionMatch skip = skipped.match(output); exited && skip.hasMatch())
        [&] { GTEST_SKIP() << skip.captured(1).trimmed().toStdString(); }();
    else if (!exited || !output.contains(QStringLiteral("[       OK ] ") + name))
        ADD_FAILURE() << "in a child with a mount namespace of its own:\n" << output.toStdString();
    return true;
}

void enterOwnMountNamespaceWhenAsked(int &argc, char **argv)
{
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], ownMountNamespaceArgument) == 0)
            s_inOwnMountNamespaceChild = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
    if (!s_inOwnMountNamespaceChild)
        return;
    // Ends with the test that waits for it, also when that is killed for taking too long.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const auto failed = [](const char *step) {
        s_ownMountNamespaceProblem
            = QStringLiteral("%1: %2").arg(QLatin1String(step), QString::fromLocal8Bit(std::strerror(errno)));
    };
    const QByteArray uid = QByteArray::number(::getuid());
    const QByteArray gid = QByteArray::number(::getgid());
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return failed("unshare");
    // The user stays who it is: its files are its own, everyone else's are nobody's.
    if (!writeWhole("/proc/self/setgroups", "deny"))
        return failed("setgroups");
    if (!writeWhole("/proc/self/uid_map", uid + ' ' + uid + " 1"))
        return failed("uid_map");
    if (!writeWhole("/proc/self/gid_map", gid + ' ' + gid + " 1"))
        return failed("gid_map");
    // What the test mounts stays in this process.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failed("mount");
    // Of the rights the namespace gives, only mounting is kept: files are read and written as the
    // user may, not as root may.
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct rights[2] {};
    rights[CAP_TO_INDEX(CAP_SYS_ADMIN)].effective = CAP_TO_MASK(CAP_SYS_ADMIN);
    rights[CAP_TO_INDEX(CAP_SYS_ADMIN)].permitted = CAP_TO_MASK(CAP_SYS_ADMIN);
    if (::syscall(SYS_capset, &header, rights) != 0)
        return failed("capset");
}

QString ownMountNamespaceProblem()
{
    if (!s_inOwnMountNamespaceChild)
        return QStringLiteral("the test does not start with ranInOwnMountNamespace()");
    return s_ownMountNamespaceProblem;
}
