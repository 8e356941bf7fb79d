#include "PageFixtures.h"

#include "ViewFixture.h"

#include "Features/Settings/AccessMaintenance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace {

const QString key = QStringLiteral("sk-test-1234567890");

void showPage(ViewFixture &fixture, PopoverPage page)
{
    fixture.state().setPage(page);
}

// The access tab's sections on a file system of their own inside the fixture's data folder: the
// running copy at `running`, further copies at `others`, all relative to its home.
void placeInstall(ViewFixture &fixture, const QString &running, const QStringList &others = {})
{
    const QString root = fixture.dataFolder() + QStringLiteral("/root");
    const QString home = root + QStringLiteral("/home/anna");
    const QStringList folders = QStringList(others) << running;
    for (const QString &folder : folders) {
        QDir().mkpath(root + folder + QStringLiteral("/bin"));
        QFile executable(root + folder + QStringLiteral("/bin/dictane"));
        if (executable.open(QIODevice::WriteOnly))
            executable.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    fixture.installPlaces = InstallPlaces { .runningFolder = root + running,
        .applicationsFolder = home + QStringLiteral("/Applications"),
        .systemFolder = root + QStringLiteral("/opt"),
        .autostartFolder = home + QStringLiteral("/.config/autostart"),
        .menuFolder = home + QStringLiteral("/.local/share/applications") };
    fixture.userDataPaths = UserDataPaths { .appSupportDirectory = home + QStringLiteral("/.local/share/Dictane"),
        .cachesDirectory = home + QStringLiteral("/.cache/Dictane"),
        .preferencesDirectory = home + QStringLiteral("/.config/Dictane"),
        .savedApplicationStateDirectory = home + QStringLiteral("/.local/state/Dictane"),
        .homeDirectory = home };
}

AccessMaintenance &maintenance(ViewFixture &fixture)
{
    QQuickItem *root = fixture.window()->contentItem()->childItems().constFirst();
    return *qvariant_cast<AccessMaintenance *>(root->property("maintenance"));
}

const QSize accessSize(340, 940);

const std::vector<PageFixture> &table()
{
    static const std::vector<PageFixture> fixtures {
        {
            .name = QStringLiteral("main-ready"),
            .before = [](ViewFixture &f) { f.storeKey(key); },
        },
        {
            .name = QStringLiteral("settings"),
            .before = [](ViewFixture &f) { f.storeKey(key); },
            .after = [](ViewFixture &f) { showPage(f, PopoverPage::settings); },
        },
        {
            .name = QStringLiteral("workflow"),
            .before = [](ViewFixture &f) { f.storeKey(key); },
            .after = [](ViewFixture &f) { showPage(f, PopoverPage::workflow); },
        },
        {
            .name = QStringLiteral("access-home"),
            .before = [](ViewFixture &f) { placeInstall(f, QStringLiteral("/home/anna/Applications/Dictane")); },
            .view = ViewFixture::accessSections,
            .viewSize = accessSize,
            .shown = [](ViewFixture &f) { maintenance(f).launchAtLoginService()->setEnabled(true); },
        },
        {
            .name = QStringLiteral("access-opt-removal"),
            .before =
                [](ViewFixture &f) {
                    placeInstall(f, QStringLiteral("/opt/Dictane"), { QStringLiteral("/home/anna/Applications/Dictane") });
                },
            .view = ViewFixture::accessSections,
            .viewSize = accessSize,
            .shown = [](ViewFixture &f) { maintenance(f).setShowCleanupOptions(true); },
        },
        {
            .name = QStringLiteral("access-cleaned"),
            .before = [](ViewFixture &f) { placeInstall(f, QStringLiteral("/home/anna/Downloads/Dictane")); },
            .view = ViewFixture::accessSections,
            .viewSize = accessSize,
            .shown =
                [](ViewFixture &f) {
                    maintenance(f).setDeleteLocalDataOnCleanup(false);
                    maintenance(f).runCleanup();
                },
        },
        {
            .name = QStringLiteral("history"),
            .after = [](ViewFixture &f) { showPage(f, PopoverPage::history); },
        },
        {
            .name = QStringLiteral("file-import"),
            .after = [](ViewFixture &f) { showPage(f, PopoverPage::fileImport); },
        },
    };
    return fixtures;
}

// Palettes close to what light and dark desktops give; the views take everything from them.
QPalette palette(bool dark)
{
    const QColor window = dark ? QColor(0x26, 0x26, 0x28) : QColor(0xf2, 0xf2, 0xf4);
    const QColor base = dark ? QColor(0x1e, 0x1e, 0x20) : QColor(0xff, 0xff, 0xff);
    const QColor text = dark ? QColor(0xf2, 0xf2, 0xf4) : QColor(0x1c, 0x1c, 0x1e);
    const QColor button = dark ? QColor(0x3a, 0x3a, 0x3c) : QColor(0xfa, 0xfa, 0xfa);
    QPalette p(button, window);
    for (QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive }) {
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, base);
        p.setColor(group, QPalette::AlternateBase, window);
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::Button, button);
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::Highlight, dark ? QColor(0x0a, 0x84, 0xff) : QColor(0x00, 0x7a, 0xff));
        p.setColor(group, QPalette::HighlightedText, Qt::white);
        p.setColor(group, QPalette::ToolTipBase, base);
        p.setColor(group, QPalette::ToolTipText, text);
        p.setColor(
            group, QPalette::PlaceholderText, dark ? QColor(0x8e, 0x8e, 0x93) : QColor(0x8e, 0x8e, 0x93));
    }
    return p;
}

QStringList *currentMessages = nullptr;

void collectMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg && currentMessages)
        currentMessages->append(message);
}

} // namespace

std::span<const PageFixture> pageFixtures()
{
    return table();
}

QImage renderPage(const PageFixture &fixture, bool dark, QStringList &messages)
{
    QGuiApplication::setPalette(palette(dark));
    currentMessages = &messages;
    const QtMessageHandler previous = qInstallMessageHandler(collectMessages);

    QImage image;
    {
        ViewFixture views;
        if (fixture.before)
            fixture.before(views);
        views.open();
        if (fixture.after)
            fixture.after(views);
        QQmlEngine engine;
        QQuickWindow *window = fixture.view.isEmpty()
            ? views.openPopover(engine, fixture.rootProperties)
            : views.openView(engine, fixture.view, fixture.viewSize, fixture.rootProperties);
        if (window) {
            if (fixture.shown)
                fixture.shown(views);
            QCoreApplication::processEvents();
            image = window->grabWindow();
        }
    }

    qInstallMessageHandler(previous);
    currentMessages = nullptr;
    return image;
}

void prepareOffscreenRendering(qreal scale)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", QByteArray::number(scale));
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}
