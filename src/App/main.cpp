#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Dictane"));
    QApplication::setDesktopFileName(QStringLiteral("app.dictane.mac"));
    QApplication::setQuitOnLastWindowClosed(false);
    return QApplication::exec();
}
