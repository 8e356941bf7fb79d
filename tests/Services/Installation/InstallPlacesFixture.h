#pragma once

#include "Services/InstallFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

/// A temporary root that stands for the user's file system: install folders are made in it, and
/// its places (~/Applications, /opt, autostart and menu folders) lie inside it.
class InstallPlacesFixture : public ::testing::Test {
protected:
    QString path(const QString &relative) const { return m_base + u'/' + relative; }

    /// An install folder at `relative` with bin/dictane (executable) and a file of its own.
    QString makeInstallFolder(const QString &relative, const QByteArray &version = "1") const
    {
        const QString folder = path(relative);
        QDir().mkpath(folder + QStringLiteral("/bin"));
        QDir().mkpath(folder + QStringLiteral("/share"));
        writeFile(folder + QStringLiteral("/bin/dictane"), "#!/bin/sh\n");
        QFile::setPermissions(folder + QStringLiteral("/bin/dictane"),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
        writeFile(folder + QStringLiteral("/share/version"), version);
        return folder;
    }

    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write(bytes);
    }

    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    /// The places of the root, with the running copy at `running` (relative; empty: none).
    InstallPlaces places(const QString &running = {}) const
    {
        return { .runningFolder = running.isEmpty() ? QString() : path(running),
            .applicationsFolder = path(QStringLiteral("home/Applications")),
            .systemFolder = path(QStringLiteral("opt")),
            .autostartFolder = path(QStringLiteral("home/.config/autostart")),
            .menuFolder = path(QStringLiteral("home/.local/share/applications")) };
    }

    /// The names in `relative`, hidden ones too.
    QStringList entries(const QString &relative) const
    {
        return QDir(path(relative)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

private:
    QTemporaryDir m_root;
    QString m_base = QDir(m_root.path()).canonicalPath();
};
