#include "PageFixtures.h"

#include "TestSupport.h"
#include "ViewFixture.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QQuickWindow>

namespace {

const QString key = QStringLiteral("sk-test-1234567890");

void showPage(ViewFixture &fixture, PopoverPage page)
{
    fixture.state().setPage(page);
}

const std::vector<PageFixture> &table()
{
    static const std::vector<PageFixture> fixtures {
        {
            .name = QStringLiteral("main-ready"),
            .before = [](ViewFixture &f) { f.storeKey(key); },
        },
        {
            .name = QStringLiteral("main-setup-needed"),
            .before = [](ViewFixture &f) { f.keys.available = false; },
            .rootProperties = { { QStringLiteral("installedInPlace"), false } },
        },
        {
            .name = QStringLiteral("main-local-mode"),
            .before =
                [](ViewFixture &f) {
                    f.installModel(ViewFixture::smallModel);
                    f.writeAppSettings({ { QStringLiteral("secureLocalModeEnabled"), true },
                        { QStringLiteral("localLLMEnabled"), false } });
                },
        },
        {
            .name = QStringLiteral("main-local-model-missing"),
            .before =
                [](ViewFixture &f) {
                    f.storeKey(key);
                    f.writeAppSettings({ { QStringLiteral("secureLocalModeEnabled"), true },
                        { QStringLiteral("selectedLocalTranscriptionModelName"), ViewFixture::turboModel } });
                },
            .after =
                [](ViewFixture &f) {
                    f.state().installSelectedLocalModel();
                    f.download->fail(QStringLiteral("Download fehlgeschlagen: Keine Verbindung zum Server."));
                    waitUntil([&] { return !f.state().localModelDownloadProgress(); });
                },
        },
        {
            .name = QStringLiteral("main-downloading"),
            .before =
                [](ViewFixture &f) {
                    f.storeKey(key);
                    f.writeAppSettings({ { QStringLiteral("secureLocalModeEnabled"), true } });
                },
            .after =
                [](ViewFixture &f) {
                    f.state().installSelectedLocalModel();
                    f.download->report(0.42);
                    waitUntil([&] { return f.state().localModelDownloadProgress() > 0.4; });
                },
        },
        {
            .name = QStringLiteral("onboarding"),
            .after = [](ViewFixture &f) { f.state().prepareForPopoverPresentation(); },
            .rootProperties = { { QStringLiteral("installedInPlace"), false } },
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
    // Disabled controls: their text fades, their surfaces stay.
    const QColor faded = dark ? QColor(0x6e, 0x6e, 0x73) : QColor(0xa1, 0xa1, 0xa6);
    for (QPalette::ColorRole role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
        p.setColor(QPalette::Disabled, role, faded);
    for (QPalette::ColorRole role : { QPalette::Window, QPalette::Base, QPalette::Button })
        p.setColor(QPalette::Disabled, role, p.color(QPalette::Active, role));
    p.setColor(QPalette::Disabled, QPalette::Highlight, faded);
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
        if (QQuickWindow *window = views.openPopover(fixture.rootProperties)) {
            // Text that wraps changes the height of the layouts around it, one polish at a time:
            // the picture is taken once the page stands still.
            for (int pass = 0; pass < 8; ++pass) {
                QCoreApplication::processEvents();
                const QImage next = window->grabWindow();
                const bool settled = next == image;
                image = next;
                if (settled)
                    break;
            }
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
