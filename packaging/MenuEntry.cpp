// dictane-menu-entry <install folder>
// Writes the entry of the desktop's application menu ($XDG_DATA_HOME/applications/
// app.dictane.mac.desktop) that starts <install folder>/bin/dictane, as the move into
// ~/Applications does from within the program.

#include "Services/DesktopEntry.h"
#include "Services/InstallFolder.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        std::fputs("usage: dictane-menu-entry <install folder>\n", stderr);
        return 2;
    }
    const QString folder = InstallFolder::forExecutable(InstallFolder::executableIn(arguments[1]));
    if (folder.isEmpty()) {
        std::fprintf(stderr, "%s is no install folder (Dictane/bin/dictane)\n", qPrintable(arguments[1]));
        return 1;
    }
    const QString entry = InstallPlaces::current().menuFolder + u'/' + DesktopEntry::fileName();
    if (const auto failure = DesktopEntry::write(entry, DesktopEntry::entryFor(InstallFolder::executableIn(folder)))) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(entry), qPrintable(*failure));
        return 1;
    }
    std::printf("%s\n", qPrintable(entry));
    return 0;
}
