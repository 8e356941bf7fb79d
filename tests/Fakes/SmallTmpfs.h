#pragma once

#include "TestSupport.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include <sys/mount.h>

/// A tmpfs of 32 KB of the test's own at `path` (an existing folder), to fill up as a full disk
/// would be. Mounting needs the right to: root has it, a normal user has it in a mount namespace
/// of its own, so a test that mounts one starts with `if (ranInOwnMountNamespace()) return;`.
/// Tests skip with error() where the right is not given even there.
class SmallTmpfs {
public:
    explicit SmallTmpfs(const QString &path)
        : m_path(QFile::encodeName(path))
    {
        m_mounted
            = ::mount("tmpfs", m_path.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=32k,mode=0700") == 0;
        if (!m_mounted) {
            m_error = std::strerror(errno);
            if (const QString why = ownMountNamespaceProblem(); !why.isEmpty())
                m_error += " (no mount namespace of its own: " + why.toStdString() + ")";
        }
    }
    ~SmallTmpfs()
    {
        if (m_mounted)
            ::umount2(m_path.constData(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs &) = delete;
    SmallTmpfs &operator=(const SmallTmpfs &) = delete;

    bool mounted() const { return m_mounted; }
    const std::string &error() const { return m_error; }

    /// Fills the disk with a file of `bytes`, or with as much as fits when more is asked for.
    void fill(qint64 bytes) const
    {
        QFile filler(QFile::decodeName(m_path) + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Append))
            return;
        const QByteArray block(4096, 'x');
        for (qint64 left = bytes; left > 0; left -= block.size()) {
            if (filler.write(block.constData(), std::min<qint64>(left, block.size())) <= 0 || !filler.flush())
                break;
        }
    }

private:
    QByteArray m_path;
    bool m_mounted = false;
    std::string m_error;
};
