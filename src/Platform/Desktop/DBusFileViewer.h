#pragma once

#include "Platform/FileViewer.h"

#include <QDBusConnection>
#include <QString>
#include <QUrl>

#include <functional>

/// The file manager through org.freedesktop.FileManager1 ShowItems on the session bus. Without a
/// file manager that answers there, the folder that holds the first item is opened instead.
class DBusFileViewer final : public FileViewer {
public:
    /// `openFolder` opens a folder's address; QDesktopServices::openUrl when empty.
    explicit DBusFileViewer(QDBusConnection bus = QDBusConnection::sessionBus(),
        std::function<void(const QUrl &)> openFolder = {});

    void reveal(const QStringList &paths) override;

private:
    QDBusConnection m_bus;
    std::function<void(const QUrl &)> m_openFolder;
};
