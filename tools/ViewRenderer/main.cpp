#include "PageFixtures.h"
#include "TrayIconSheet.h"

#include <QDir>
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>

// Renders every page of the popover in light and dark to PNG files for review, and every picture
// of the tray icon on a light and a dark panel ("tray-icons-light.png", "tray-icons-dark.png"):
//   dictane-view-renderer <output folder> [part of a fixture name]...
// It exits with 1 when a picture could not be drawn as its fixture describes it.
int main(int argc, char *argv[])
{
    // Twice the pixels: sharp enough to judge spacing and type.
    prepareOffscreenRendering(2.0);
    QGuiApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.isEmpty()) {
        std::fputs("usage: dictane-view-renderer <output folder> [part of a fixture name]...\n", stderr);
        return 2;
    }
    const QDir output(arguments.first());
    if (!QDir().mkpath(output.path())) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(output.path()));
        return 1;
    }
    const QStringList filters = arguments.mid(1);

    int failures = 0;
    for (const PageFixture &fixture : pageFixtures()) {
        const bool chosen = filters.isEmpty()
            || std::any_of(
                filters.begin(), filters.end(), [&](const QString &f) { return fixture.name.contains(f); });
        if (!chosen)
            continue;
        for (const bool dark : { false, true }) {
            QStringList messages;
            const QImage image = renderPage(fixture, dark, messages);
            const QString file = output.filePath(
                fixture.name + (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png")));
            // A warning of the views, or a step of the fixture that did not happen, fails the
            // picture; it is still written, to be looked at.
            const QString stem = fixture.name + (dark ? QStringLiteral("-dark") : QStringLiteral("-light"));
            for (const QString &message : messages)
                std::fprintf(stderr, "%s: %s\n", qPrintable(stem), qPrintable(message));
            if (!messages.isEmpty())
                ++failures;
            if (image.isNull() || !image.save(file)) {
                std::fprintf(stderr, "%s: not rendered\n", qPrintable(file));
                ++failures;
                continue;
            }
            std::printf("%s\n", qPrintable(file));
        }
    }
    const bool trayChosen = filters.isEmpty()
        || std::any_of(filters.begin(), filters.end(),
            [](const QString &f) { return QStringLiteral("tray-icons").contains(f); });
    for (const bool dark : { false, true }) {
        if (!trayChosen)
            break;
        const QString file = output.filePath(
            dark ? QStringLiteral("tray-icons-dark.png") : QStringLiteral("tray-icons-light.png"));
        if (!trayIconSheet(dark).save(file)) {
            std::fprintf(stderr, "%s: not rendered\n", qPrintable(file));
            ++failures;
            continue;
        }
        std::printf("%s\n", qPrintable(file));
    }
    return failures == 0 ? 0 : 1;
}
