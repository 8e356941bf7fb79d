// A desktop portal's file chooser of its own for the tests, in a process of its own: the desktop's
// file chooser is another program's window, which the program's key grabs can take keys from.
//
//   stand_in_file_chooser_portal   owns org.freedesktop.portal.Desktop on the session bus and
//                                  prints "ready"; each OpenFile shows a window titled as asked
//                                  over the given X11 window and prints "shown <window id>" once
//                                  it has the focus. Escape there closes it and answers Response
//                                  1, the user's cancel ("cancelled"); a Close of its request
//                                  closes it without an answer ("closed").
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>

#include <cstdio>

namespace {

void say(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

const QString objectPath = QStringLiteral("/org/freedesktop/portal/desktop");

/// One OpenFile: its request object on the bus and its dialog on the display.
class Request : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")

public:
    Request(const QString &path, const QString &title, const QString &parentWindow)
        : m_path(path)
    {
        m_dialog.owner = this;
        m_dialog.setWindowTitle(title);
        m_dialog.resize(320, 160);
        bool isX11 = parentWindow.startsWith(QLatin1String("x11:"));
        const WId parent = isX11 ? parentWindow.mid(4).toULongLong(&isX11, 16) : 0;
        m_dialog.winId();
        if (QWindow *over = isX11 ? QWindow::fromWinId(parent) : nullptr)
            m_dialog.windowHandle()->setTransientParent(over);
        m_dialog.show();
        m_dialog.activateWindow();
    }

public slots:
    void Close()
    {
        say("closed");
        end();
    }

private:
    struct Dialog : QWidget {
        Request *owner = nullptr;
        bool told = false;

        bool event(QEvent *event) override
        {
            if (event->type() == QEvent::WindowActivate && !told) {
                told = true;
                say("shown " + QByteArray::number(winId()));
            }
            return QWidget::event(event);
        }
        void keyPressEvent(QKeyEvent *event) override
        {
            if (event->key() != Qt::Key_Escape)
                return QWidget::keyPressEvent(event);
            owner->cancelled();
        }
    };

    void cancelled()
    {
        QDBusMessage response = QDBusMessage::createSignal(
            m_path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        response << 1u << QVariantMap();
        QDBusConnection::sessionBus().send(response);
        say("cancelled");
        end();
    }
    void end()
    {
        QDBusConnection::sessionBus().unregisterObject(m_path);
        m_dialog.hide();
        deleteLater();
    }

    QString m_path;
    Dialog m_dialog;
};

class FileChooser : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")

public slots:
    QDBusObjectPath OpenFile(const QString &parentWindow, const QString &title, const QVariantMap &options,
        const QDBusMessage &message)
    {
        QString sender = message.service();
        sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString path = objectPath + QStringLiteral("/request/") + sender + QLatin1Char('/')
            + options.value(QStringLiteral("handle_token")).toString();
        auto *request = new Request(path, title, parentWindow);
        QDBusConnection::sessionBus().registerObject(path, request, QDBusConnection::ExportAllSlots);
        return QDBusObjectPath(path);
    }
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    FileChooser chooser;
    if (!bus.registerObject(objectPath, &chooser, QDBusConnection::ExportAllSlots)
        || !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        say("refused " + bus.lastError().message().toUtf8());
        return 1;
    }
    say("ready");
    return app.exec();
}

#include "StandInFileChooserPortal.moc"
