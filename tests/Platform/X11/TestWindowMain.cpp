// A program of its own for the X11 tests: the window another program pastes into, and a reader
// of the clipboard through the X server.
//
//   x11_test_window window <class>   shows a text field; prints "ready <window id>" once it is on
//                                    screen and "text <percent-encoded text>" on every change
//   x11_test_window clipboard        prints "format <mime type>" and "data <type> <percent-encoded
//                                    bytes>" for each format of the clipboard, then "end"
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTimer>
#include <QUrl>

#include <cstdio>

namespace {

void say(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.value(1) == QLatin1String("clipboard")) {
        const QMimeData *mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
        for (const QString &format : mime ? mime->formats() : QStringList()) {
            say("format " + format.toUtf8());
            say("data " + format.toUtf8() + ' '
                + QUrl::toPercentEncoding(QString::fromUtf8(mime->data(format))));
        }
        say("end");
        return 0;
    }

    // WM_CLASS takes its class from the application name.
    QApplication::setApplicationName(arguments.value(2, QStringLiteral("DictaneTestWindow")));
    QPlainTextEdit editor;
    editor.setWindowTitle(QApplication::applicationName());
    editor.resize(400, 200);
    QObject::connect(&editor, &QPlainTextEdit::textChanged,
        [&] { say("text " + QUrl::toPercentEncoding(editor.toPlainText())); });
    editor.show();
    QTimer::singleShot(0, &editor, [&] { say("ready " + QByteArray::number(editor.winId())); });
    return app.exec();
}
