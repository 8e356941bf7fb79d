#include "PageFixtures.h"

#include "ViewFixture.h"

#include "App/QmlViews.h"
#include "Core/Errors.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QtMath>

#include <optional>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace {

const QString key = QStringLiteral("sk-test-1234567890");

void showPage(ViewFixture &fixture, PopoverPage page)
{
    fixture.state().setPage(page);
}

// A dictation of `type` started from the popover and stopped after two seconds of speech. With a
// held call it waits at that call (processing); otherwise it runs to its result or error.
void dictate(ViewFixture &f, WorkflowType type, std::optional<FakeServiceCalls::Call> hold)
{
    if (hold)
        f.services.hold(*hold);
    f.state().startWorkflow(type, WorkflowLaunchSource::manual);
    f.microphone.last().time = 2.0;
    f.state().activeWorkflow()->stop();
    waitUntil([&] {
        QCoreApplication::processEvents();
        if (hold)
            return f.services.isWaiting(*hold);
        return !f.state().activeWorkflow()->phase().isRunning();
    });
    // The step set before the held call has arrived.
    QCoreApplication::processEvents();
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
            .name = QStringLiteral("settings-no-paste"),
            .before = [](ViewFixture &f) {
                f.storeKey(key);
                f.keys.available = false;
            },
            .after = [](ViewFixture &f) { showPage(f, PopoverPage::settings); },
        },
        {
            .name = QStringLiteral("workflow-recording"),
            .before = [](ViewFixture &f) { f.storeKey(key); },
            .after = [](ViewFixture &f) { f.state().startWorkflow(WorkflowType::textImprover, WorkflowLaunchSource::manual); },
        },
        {
            .name = QStringLiteral("workflow-processing"),
            .before = [](ViewFixture &f) { f.storeKey(key); },
            .after = [](ViewFixture &f) {
                dictate(f, WorkflowType::textImprover, FakeServiceCalls::Call::completion);
            },
        },
        {
            .name = QStringLiteral("workflow-done"),
            .before = [](ViewFixture &f) { f.storeKey(key); },
            .after = [](ViewFixture &f) {
                f.services.setTranscript(QStringLiteral("Guten Morgen, das Treffen verschiebt sich auf Donnerstag "
                                                        "um zehn Uhr. Bitte bringt die Zahlen des letzten Quartals "
                                                        "mit, damit wir die Planung für das nächste Jahr abschließen "
                                                        "können, und sagt mir Bescheid, falls euch der Termin nicht passt."));
                dictate(f, WorkflowType::transcription, std::nullopt);
            },
        },
        {
            .name = QStringLiteral("workflow-done-clipboard"),
            .before = [](ViewFixture &f) {
                f.storeKey(key);
                f.keys.available = false;
            },
            .after = [](ViewFixture &f) { dictate(f, WorkflowType::summarize, std::nullopt); },
        },
        {
            .name = QStringLiteral("workflow-error"),
            .before = [](ViewFixture &f) { f.storeKey(key); },
            .after = [](ViewFixture &f) {
                f.services.setTranscript([]() -> QString {
                    throw UserFacingError(QStringLiteral("Die Transkription ist fehlgeschlagen: Der Server "
                                                         "antwortete nicht rechtzeitig."));
                });
                dictate(f, WorkflowType::translate, std::nullopt);
            },
        },
        {
            .name = QStringLiteral("overlay-recording"),
            .before = [](ViewFixture &f) { f.storeKey(key); },
            .after = [](ViewFixture &f) {
                f.state().startWorkflow(WorkflowType::emojiText, WorkflowLaunchSource::hotkeyBackground);
            },
            .rootView = QStringLiteral("RecordingOverlayView.qml"),
        },
        {
            .name = QStringLiteral("overlay-processing"),
            .before = [](ViewFixture &f) {
                f.storeKey(key);
                f.writeAppSettings({ { QStringLiteral("hotkeyMode"), QStringLiteral("toggle") } });
            },
            .after = [](ViewFixture &f) { dictate(f, WorkflowType::transcription, FakeServiceCalls::Call::transcription); },
            .rootView = QStringLiteral("RecordingOverlayView.qml"),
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

void collectMessages(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The program's own log (a failed run of a fixture) is no warning of the views.
    if (context.category && QLatin1String(context.category).startsWith(QLatin1String("app.dictane")))
        return;
    if (type != QtDebugMsg && type != QtInfoMsg && currentMessages)
        currentMessages->append(message);
}

} // namespace

std::span<const PageFixture> pageFixtures()
{
    return table();
}

// A root view other than the popover, at its own size on a transparent window.
static QImage renderView(QQmlEngine &engine, const QString &file, AppState &state, QStringList &messages)
{
    prepareQmlEngine(engine);
    QQmlComponent component(&engine, qmlViewUrl(file));
    std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem *>(component.createWithInitialProperties(
        { { QStringLiteral("appState"), QVariant::fromValue(static_cast<QObject *>(&state)) } })));
    if (!root) {
        messages << component.errorString();
        return {};
    }
    QQuickWindow window;
    window.setColor(Qt::transparent);
    window.resize(QSize(qCeil(root->implicitWidth()), qCeil(root->implicitHeight())));
    root->setParentItem(window.contentItem());
    root->setSize(window.size());
    window.show();
    QCoreApplication::processEvents();
    QImage image = window.grabWindow();
    root.reset();
    return image;
}

QImage renderPage(const PageFixture &fixture, bool dark, QStringList &messages)
{
    QGuiApplication::setPalette(palette(dark));
    currentMessages = &messages;
    const QtMessageHandler previous = qInstallMessageHandler(collectMessages);

    QImage image;
    {
        // The engine outlives the views' window and the state it shows, so that no binding runs
        // after its singletons are gone.
        QQmlEngine engine;
        ViewFixture views;
        if (fixture.before)
            fixture.before(views);
        views.open();
        if (fixture.after)
            fixture.after(views);
        if (!fixture.rootView.isEmpty()) {
            image = renderView(engine, fixture.rootView, views.state(), messages);
        } else if (QQuickWindow *window = views.openPopover(engine, fixture.rootProperties)) {
            QCoreApplication::processEvents();
            image = window->grabWindow();
        }
        // A held dictation runs to its end before the fixture goes.
        views.services.open(FakeServiceCalls::Call::transcription);
        views.services.open(FakeServiceCalls::Call::completion);
        waitUntil([&] {
            QCoreApplication::processEvents();
            Workflow *workflow = views.state().activeWorkflow();
            return !workflow || !workflow->phase().isRunning() || workflow->isRecording();
        });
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
