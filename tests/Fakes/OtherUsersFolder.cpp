/*
 * Switches the owner that code under test finds at one fixed path. The constructor picks one of
 * two ways by the effective user: root changes the owner of a folder below the work folder,
 * anybody else turns a symbolic link between a folder of their own and the parent of a system
 * folder. An empty m_link marks root's way, and giveAway() and takeBack() branch on it. When one
 * of them fails, it returns false and leaves the reason in m_why.
 */
#include "Fakes/OtherUsersFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t nobody = 65534;

bool isOtherUsersFolder(const QString &path)
{
    struct stat info { };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid != ::getuid();
}

QString systemText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace

OtherUsersFolder::OtherUsersFolder(const QString &work)
{
    QDir().mkpath(work);
    if (::geteuid() == 0) {
        m_path = work + QStringLiteral("/theirs");
        return;
    }
    // Folders that every system has and that are root's; none a test could harm.
    for (const QString &candidate :
        { QStringLiteral("/usr"), QStringLiteral("/etc"), QStringLiteral("/var") }) {
        // A candidate that is itself a link would make path() end in a link instead of a real
        // folder.
        if (!QFileInfo(candidate).isSymLink() && isOtherUsersFolder(candidate)) {
            m_systemFolder = candidate;
            break;
        }
    }
    m_link = work + QStringLiteral("/via");
    m_own = work + QStringLiteral("/own");
    QDir().mkpath(m_own);
    QFile::link(m_own, m_link);
    // With /usr found this is work/via/usr: it resolves to work/own/usr at first, and to /usr once
    // the link leads to the root folder.
    m_path = m_link + QLatin1Char('/')
        + (m_systemFolder.isEmpty() ? QStringLiteral("theirs") : QFileInfo(m_systemFolder).fileName());
}

bool OtherUsersFolder::giveAway()
{
    if (m_link.isEmpty()) {
        const QByteArray name = QFile::encodeName(m_path);
        // The umask can take bits from the mode given to mkdir(), so chmod() sets 0755 again; a
        // folder that is already there keeps its mode.
        if (::mkdir(name.constData(), 0755) == 0)
            ::chmod(name.constData(), 0755);
        else if (errno != EEXIST) {
            m_why = QStringLiteral("cannot make %1: %2").arg(m_path, systemText(errno));
            return false;
        }
        if (::chown(name.constData(), nobody, ::getgid()) != 0) {
            m_why = QStringLiteral("cannot give %1 away: %2").arg(m_path, systemText(errno));
            return false;
        }
        return true;
    }
    if (m_systemFolder.isEmpty()) {
        m_why = QStringLiteral("none of /usr, /etc and /var is a folder of another user here");
        return false;
    }
    if (!turnLinkTo(QFileInfo(m_systemFolder).path()))
        return false;
    if (!isOtherUsersFolder(m_path)) {
        m_why = QStringLiteral("%1 does not lead to %2").arg(m_path, m_systemFolder);
        return false;
    }
    return true;
}

bool OtherUsersFolder::takeBack()
{
    if (m_link.isEmpty()) {
        if (::chown(QFile::encodeName(m_path).constData(), ::getuid(), ::getgid()) != 0) {
            m_why = QStringLiteral("cannot take %1 back: %2").arg(m_path, systemText(errno));
            return false;
        }
        return true;
    }
    return turnLinkTo(m_own);
}

// QFile::link() does not overwrite, so the old link has to go before the new one is made.
bool OtherUsersFolder::turnLinkTo(const QString &target)
{
    // Removing a link never touches what it leads to.
    if ((QFileInfo(m_link).isSymLink() && !QFile::remove(m_link)) || !QFile::link(target, m_link)) {
        m_why = QStringLiteral("cannot turn the link %1 to %2").arg(m_link, target);
        return false;
    }
    return true;
}
