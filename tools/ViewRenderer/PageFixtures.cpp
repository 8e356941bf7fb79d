#include "PageFixtures.h"

#include "ViewFixture.h"

#include <QCoreApplication>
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
            .name = QStringLiteral("settings-access-empty"),
            .after = [](ViewFixture &f) { showPage(f, PopoverPage::settings); },
        },
        {
            .name = QStringLiteral("settings-customize"),
            .before = [](ViewFixture &f) { f.storeKey(key); },
            .after = [](ViewFixture &f) { showPage(f, PopoverPage::settings); },
            .shown = [](ViewFixture &f) { f.click(f.find(QStringLiteral("segment_0"))); },
        },
        {
            .name = QStringLiteral("settings-customize-terms"),
            .before = [](ViewFixture &f) {
                f.storeKey(key);
                f.installModel(ViewFixture::smallModel);
            },
            .after = [](ViewFixture &f) {
                TextImprovementSettings settings = f.state().textImprovementSettings();
                settings.customTerms = { QStringLiteral("Veldra Concept"), QStringLiteral("GitHub"),
                    QStringLiteral("Kubernetes"), QStringLiteral("Quarterly Business Review"), QStringLiteral("OKR"),
                    QStringLiteral("P&L"), QStringLiteral("Lina Marquart") };
                f.state().setTextImprovementSettings(settings);
                showPage(f, PopoverPage::settings);
            },
            .shown = [](ViewFixture &f) {
                f.click(f.find(QStringLiteral("segment_0")));
                QCoreApplication::processEvents();
                // Scrolled to the foot of the tab, where the dictionary is.
                QQuickItem *scroller = f.find(QStringLiteral("settingsScroller"));
                auto *flickable = scroller ? scroller->property("contentItem").value<QQuickItem *>() : nullptr;
                if (flickable)
                    flickable->setProperty(
                        "contentY", flickable->property("contentHeight").toReal() - flickable->height());
            },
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
        if (QQuickWindow *window = views.openPopover(engine, fixture.rootProperties)) {
            QCoreApplication::processEvents();
            if (fixture.shown) {
                fixture.shown(views);
                QCoreApplication::processEvents();
            }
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
