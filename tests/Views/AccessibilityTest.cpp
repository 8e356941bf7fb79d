#include "PageFixtures.h"
#include "TestSupport.h"
#include "ViewFixture.h"

#include "Core/Errors.h"
#include "Platform/HttpClient.h"
#include "Services/KeychainService.h"

#include <QAccessible>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSGRendererInterface>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <tuple>

// What a screen reader hears of the popover, through Qt's accessibility interface as its bridge to
// the desktop's accessibility bus (AT-SPI) serves it to Orca: on the X11 display of the test
// session, with the bridge turned on as a screen reader turns it on. Qt Quick fills in the roles
// and states of its controls only then, as they are built.

namespace {

/// Turns on Qt's bridge to the desktop's accessibility bus as a screen reader would, once: starts
/// the session's bus (at-spi2-core, started on demand through the session bus) and has the bridge
/// take it without a screen reader asking. False, with the reason, when it does not come.
::testing::AssertionResult screenReaderBridgeOn()
{
    static const ::testing::AssertionResult on = [] {
        // The pages draw without a GPU, as in the other view tests.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        // Read by the bridge when the bus appears.
        qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        const QDBusMessage reply = askForTheAccessibilityBus();
        if (reply.type() != QDBusMessage::ReplyMessage)
            return ::testing::AssertionFailure()
                << "no accessibility bus (at-spi2-core): " << qPrintable(reply.errorMessage());
        if (!waitUntil([] { return QAccessible::isActive(); }, 20000))
            return ::testing::AssertionFailure() << "Qt's bridge did not take the accessibility bus";
        return ::testing::AssertionSuccess();
    }();
    return on;
}

/// What a screen reader hears of a control: its role, name, description and state.
struct Announced {
    QString path;
    QAccessible::Role role = QAccessible::NoRole;
    QString name;
    QString description;
    QAccessible::State state;
    bool enabled = true;
    QVariant checked;
    QVariant available;
};

/// Every control of the window that the keyboard reaches, as Qt's accessibility interface gives
/// it to a screen reader.
std::vector<Announced> announcedControls(QQuickWindow &window)
{
    std::vector<Announced> controls;
    for (QQuickItem *item : ViewFixture::shownItems(window.contentItem())) {
        if (!item->activeFocusOnTab() || ViewFixture::effectiveOpacity(item) == 0)
            continue;
        Announced control { .path = ViewFixture::itemPath(item) + QStringLiteral(" (")
                + QString::fromLatin1(item->metaObject()->className()) + QLatin1Char(')'),
            .enabled = item->isEnabled(),
            .checked = item->property("checkable").toBool() ? item->property("checked") : QVariant(),
            .available
            = item->property("unavailableReason").isValid() ? item->property("available") : QVariant() };
        if (QAccessibleInterface *interface = QAccessible::queryAccessibleInterface(item)) {
            control.role = interface->role();
            control.name = interface->text(QAccessible::Name);
            control.description = interface->text(QAccessible::Description);
            control.state = interface->state();
        }
        controls.push_back(control);
    }
    return controls;
}

/// One node of the tree that a screen reader reads, in its order.
struct Node {
    QAccessibleInterface *interface = nullptr;
    QQuickItem *item = nullptr;
    QAccessible::Role role = QAccessible::NoRole;
    QString name;
    QString description;
    QAccessible::State state;
    int parent = -1;
};

std::vector<Node> heardTree(QQuickWindow &window)
{
    std::vector<Node> nodes;
    const std::function<void(QAccessibleInterface *, int)> walk
        = [&](QAccessibleInterface *interface, int parent) {
              const int index = int(nodes.size());
              nodes.push_back({ .interface = interface,
                  .item = qobject_cast<QQuickItem *>(interface->object()),
                  .role = interface->role(),
                  .name = interface->text(QAccessible::Name),
                  .description = interface->text(QAccessible::Description),
                  .state = interface->state(),
                  .parent = parent });
              for (int i = 0; i < interface->childCount(); ++i) {
                  if (QAccessibleInterface *child = interface->child(i))
                      walk(child, index);
              }
          };
    if (QAccessibleInterface *root = QAccessible::queryAccessibleInterface(&window))
        walk(root, -1);
    return nodes;
}

QString describe(const Node &node)
{
    return QStringLiteral("%1 \"%2\" (%3)")
        .arg(int(node.role))
        .arg(node.name, node.item ? ViewFixture::itemPath(node.item) : QString());
}

/// On the page: shown and not faded out.
bool onPage(const QQuickItem *item)
{
    return item->isVisible() && ViewFixture::effectiveOpacity(item) > 0;
}

/// The words of a text, as a screen reader says them: without the invisible marks that keep
/// paths whole and the tags of styled text, blanks taken together.
QString words(QString text, bool styled = false)
{
    if (styled)
        text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    return text.remove(QChar(0x2060)).simplified();
}

/// Every text drawn on the page: Text and TextEdit items that show words, the icons left out, and
/// the fields' own texts, which a screen reader reads as their values.
std::vector<QQuickItem *> shownTexts(QQuickWindow &window)
{
    std::vector<QQuickItem *> texts;
    for (QQuickItem *item : ViewFixture::shownItems(window.contentItem())) {
        if (!(item->inherits("QQuickText") || item->inherits("QQuickTextEdit"))
            || QString::fromLatin1(item->metaObject()->className()).startsWith(QStringLiteral("SymbolIcon"))
            || ViewFixture::effectiveOpacity(item) == 0
            || item->property("text").toString().trimmed().isEmpty())
            continue;
        if (item->inherits("QQuickTextEdit") && !item->property("readOnly").toBool())
            continue;
        texts.push_back(item);
    }
    return texts;
}

/// The words a text item shows: styled text without its tags.
QString shownWords(const QQuickItem *text)
{
    const QString raw = text->property("text").toString();
    // Text.RichText, Text.StyledText, or Text.AutoText that Qt takes for rich text.
    const int format = text->property("textFormat").toInt();
    return words(raw, format == 1 || format == 4 || (format == 2 && Qt::mightBeRichText(raw)));
}

/// Where a text stands in the page's reading order: in the content of the scrolling body that
/// holds it, or on the page.
QRectF placeInOrder(const QQuickItem *item, const QQuickItem **scroller)
{
    const QQuickItem *flickable = item->parentItem();
    while (flickable && !flickable->inherits("QQuickFlickable"))
        flickable = flickable->parentItem();
    *scroller = flickable;
    const QQuickItem *frame = flickable ? flickable->property("contentItem").value<QQuickItem *>() : nullptr;
    return frame ? item->mapRectToItem(frame, item->boundingRect())
                 : item->mapRectToScene(item->boundingRect());
}

/// What a screen reader must hear on a page, beyond the rules every page keeps: a node of that
/// role and name (and description, where one is given).
struct Expected {
    QAccessible::Role role;
    QString name;
    std::optional<QString> description = std::nullopt;
};

const std::map<QString, std::vector<Expected>> &expectedNodes()
{
    static const std::map<QString, std::vector<Expected>> expected {
        { QStringLiteral("main-ready"), { { QAccessible::Notification, QStringLiteral("Bereit") } } },
        { QStringLiteral("main-setup-needed"),
            { { QAccessible::Notification, QStringLiteral("Einrichtung nötig") },
                { QAccessible::StaticText,
                    QStringLiteral(
                        "Öffne die Einstellungen und hinterlege deine Zugangsdaten, um loszulegen.") } } },
        { QStringLiteral("main-wayland"),
            { { QAccessible::Notification, QStringLiteral("Eingeschränkt") } } },
        { QStringLiteral("main-local-mode"), { { QAccessible::ComboBox, QStringLiteral("Modell") } } },
        { QStringLiteral("main-downloading"), { { QAccessible::ProgressBar, QStringLiteral("Download") } } },
        { QStringLiteral("onboarding"),
            { { QAccessible::StaticText, QStringLiteral("Willkommen bei Dictane") } } },
        { QStringLiteral("settings-access-empty"),
            { { QAccessible::EditableText, QStringLiteral("API-Key"), QStringLiteral("sk-...") },
                { QAccessible::CheckBox, QStringLiteral("Beim Start automatisch aktualisieren"),
                    QStringLiteral("Nicht verfügbar: Updates sind in diesem Build nicht eingerichtet.") } } },
        { QStringLiteral("settings-customize"),
            { { QAccessible::ComboBox, QStringLiteral("Lokales Modell") },
                { QAccessible::EditableText, QStringLiteral("Eigene Anweisung für Dictane+") },
                { QAccessible::EditableText, QStringLiteral("Eigene Anweisung für Dictane $%&!") },
                { QAccessible::Grouping, QStringLiteral("Modus") },
                { QAccessible::Grouping, QStringLiteral("Zielsprache") } } },
        { QStringLiteral("workflow-recording"),
            { { QAccessible::Notification, QStringLiteral("Ich höre zu … Klicke zum Stoppen.") } } },
        { QStringLiteral("workflow-processing"),
            { { QAccessible::Notification, QStringLiteral("Text wird verbessert ...") } } },
        { QStringLiteral("workflow-done"), { { QAccessible::Notification, QStringLiteral("Eingefügt") } } },
        { QStringLiteral("workflow-done-clipboard"),
            { { QAccessible::Notification, QStringLiteral("In der Zwischenablage") } } },
        { QStringLiteral("workflow-error"),
            { { QAccessible::Notification,
                QStringLiteral(
                    "Die Transkription ist fehlgeschlagen: Der Server antwortete nicht rechtzeitig.") } } },
        { QStringLiteral("history"), { { QAccessible::List, QStringLiteral("Verlauf") } } },
        { QStringLiteral("file-import-local-mode"),
            { { QAccessible::StaticText, QStringLiteral("Datei-Import im lokalen Modus deaktiviert") } } },
    };
    return expected;
}

bool isPopoverPage(const PageFixture &fixture)
{
    const QStringList pages = { QStringLiteral("main"), QStringLiteral("onboarding"),
        QStringLiteral("settings"), QStringLiteral("access"), QStringLiteral("history"),
        QStringLiteral("file-import"), QStringLiteral("workflow") };
    return std::any_of(
        pages.begin(), pages.end(), [&](const QString &p) { return fixture.name.startsWith(p); });
}

/// Draws each page `chosen` picks, in light, and hands its window to `inspect`; a page that draws
/// with warnings fails.
void inspectPages(const std::function<bool(const PageFixture &)> &chosen,
    const std::function<void(const PageFixture &, QQuickWindow &)> &inspect)
{
    for (const PageFixture &fixture : pageFixtures()) {
        if (!chosen(fixture))
            continue;
        SCOPED_TRACE(qPrintable(fixture.name));
        QStringList messages;
        renderPage(fixture, false, messages,
            [&](QQuickWindow &window, const QImage &) { inspect(fixture, window); });
        EXPECT_TRUE(messages.isEmpty()) << qPrintable(messages.join(QLatin1Char('\n')));
    }
}

} // namespace

TEST(Accessibility, EveryControlIsAnnouncedWithItsRoleNameAndState)
{
    ASSERT_TRUE(screenReaderBridgeOn());
    inspectPages(isPopoverPage, [](const PageFixture &, QQuickWindow &window) {
        int controls = 0;
        for (const Announced &control : announcedControls(window)) {
            ++controls;
            SCOPED_TRACE(qPrintable(control.path));
            EXPECT_NE(control.role, QAccessible::NoRole);
            EXPECT_NE(control.role, QAccessible::Client);
            EXPECT_FALSE(control.name.trimmed().isEmpty())
                << "a control without a name: " << qPrintable(control.description);
            // Qt Quick 6.4 leaves the disabled state out: the description says it.
            if (!control.enabled) {
                EXPECT_TRUE(control.state.disabled
                    || control.description.startsWith(QStringLiteral("Nicht verfügbar")))
                    << qPrintable(control.description);
            }
            if (control.checked.isValid()) {
                EXPECT_TRUE(control.state.checkable);
                EXPECT_EQ(bool(control.state.checked), control.checked.toBool());
            }
            // A row that cannot start says why.
            if (control.available.isValid() && !control.available.toBool()) {
                EXPECT_FALSE(control.description.isEmpty()) << "an unavailable row without its reason";
            }
        }
        EXPECT_GT(controls, 0);
    });
}

TEST(Accessibility, WhatIsShownIsHeardInItsOrderAndNothingElse)
{
    ASSERT_TRUE(screenReaderBridgeOn());
    inspectPages(isPopoverPage, [](const PageFixture &fixture, QQuickWindow &window) {
        const std::vector<Node> tree = heardTree(window);
        ASSERT_GT(tree.size(), 1u);

        // Nothing that is not on the page: hidden banners' buttons, faded row buttons.
        for (const Node &node : tree) {
            if (node.item) {
                EXPECT_TRUE(onPage(node.item)) << "heard but not shown: " << qPrintable(describe(node));
            }
        }

        // Every text on the page, as a text of its own or as what a control says (its name,
        // its description).
        for (QQuickItem *text : shownTexts(window)) {
            const QString said = shownWords(text);
            const bool heard = std::any_of(tree.begin(), tree.end(), [&](const Node &node) {
                return (node.item == text && words(node.name) == said) || words(node.name).contains(said)
                    || words(node.description).contains(said);
            });
            EXPECT_TRUE(heard) << "shown but not heard: \"" << qPrintable(said) << "\" ("
                               << qPrintable(ViewFixture::itemPath(text)) << ")";
        }
        // In the order of the page: the texts that are nodes of their own stand in the tree
        // from top to bottom where they share a column of the same body.
        std::vector<const Node *> ownTexts;
        for (const Node &node : tree) {
            if ((node.role == QAccessible::StaticText || node.role == QAccessible::Notification) && node.item)
                ownTexts.push_back(&node);
        }
        for (std::size_t i = 1; i < ownTexts.size(); ++i) {
            const QQuickItem *firstBody = nullptr;
            const QQuickItem *secondBody = nullptr;
            const QRectF before = placeInOrder(ownTexts[i - 1]->item, &firstBody);
            const QRectF after = placeInOrder(ownTexts[i]->item, &secondBody);
            if (firstBody == secondBody && before.left() < after.right() && after.left() < before.right()) {
                EXPECT_LE(before.top(), after.top() + 0.5)
                    << qPrintable(describe(*ownTexts[i - 1])) << " before "
                    << qPrintable(describe(*ownTexts[i]));
            }
        }

        // A choice of segments: a named group of radio buttons, the chosen one checked.
        std::set<QString> fieldNames;
        for (const Node &node : tree) {
            if (node.item && node.item->objectName().startsWith(QStringLiteral("segment_"))) {
                EXPECT_EQ(node.role, QAccessible::RadioButton) << qPrintable(describe(node));
                EXPECT_EQ(bool(node.state.checked), node.item->property("chosen").toBool())
                    << qPrintable(describe(node));
                ASSERT_GE(node.parent, 0);
                EXPECT_EQ(tree[node.parent].role, QAccessible::Grouping) << qPrintable(describe(node));
                EXPECT_FALSE(tree[node.parent].name.isEmpty())
                    << "an unnamed group: " << qPrintable(describe(node));
            }
            // The rows of a list stand in a list that says what it holds.
            if (node.role == QAccessible::ListItem && node.item
                && node.item->objectName() == QStringLiteral("historyRow")) {
                ASSERT_GE(node.parent, 0);
                EXPECT_EQ(tree[node.parent].role, QAccessible::List) << qPrintable(describe(node));
                EXPECT_FALSE(tree[node.parent].name.isEmpty());
            }
            // Fields and pickers are told apart by their names.
            if (node.role == QAccessible::EditableText || node.role == QAccessible::ComboBox) {
                EXPECT_FALSE(node.name.isEmpty()) << "a field without a name: " << qPrintable(describe(node));
                EXPECT_TRUE(fieldNames.insert(node.name).second)
                    << "two fields named " << qPrintable(node.name);
            }
        }

        const auto expected = expectedNodes().find(fixture.name);
        if (expected == expectedNodes().end())
            return;
        for (const Expected &want : expected->second) {
            const bool found = std::any_of(tree.begin(), tree.end(), [&](const Node &node) {
                return node.role == want.role && node.name == want.name
                    && (!want.description || node.description == *want.description);
            });
            EXPECT_TRUE(found) << "not heard: " << int(want.role) << " \"" << qPrintable(want.name) << "\" "
                               << qPrintable(want.description.value_or(QString()));
        }
    });
}

TEST(Accessibility, ATypedKeyIsReadAsItsMaskNeverAsItsText)
{
    ASSERT_TRUE(screenReaderBridgeOn());
    // Typed, and kept in the field because it could not be stored; saved while the popover was shut.
    const QStringList typedKeys { QStringLiteral("settings-access-no-key-store"),
        QStringLiteral("settings-access-key-not-stored") };
    int pages = 0;
    inspectPages([&](const PageFixture &fixture) { return typedKeys.contains(fixture.name); },
        [&](const PageFixture &, QQuickWindow &window) {
            ++pages;
            QQuickItem *field = ViewFixture::findVisible(window.contentItem(), QStringLiteral("keyField"));
            ASSERT_NE(field, nullptr);
            const QString typed = field->property("text").toString();
            ASSERT_TRUE(typed.startsWith(QStringLiteral("sk-proj-"))) << qPrintable(typed);
            const QString mask = field->property("displayText").toString();
            ASSERT_EQ(mask.size(), typed.size());

            QAccessibleInterface *read = QAccessible::queryAccessibleInterface(field);
            ASSERT_NE(read, nullptr);
            EXPECT_EQ(read->text(QAccessible::Name), QStringLiteral("API-Key"));
            // All a screen reader asks of a field: its value, its text, and the words, lines and
            // characters at the caret.
            QStringList heard { read->text(QAccessible::Value) };
            QAccessibleTextInterface *text = read->textInterface();
            ASSERT_NE(text, nullptr);
            heard << text->text(0, text->characterCount());
            // Asked of a mask, Qt Quick's own search for a word never returned.
            for (const auto boundary : { QAccessible::CharBoundary, QAccessible::WordBoundary,
                     QAccessible::LineBoundary, QAccessible::SentenceBoundary }) {
                for (const int offset : { 0, 3, int(typed.size()) - 1 }) {
                    int start = 0;
                    int end = 0;
                    heard << text->textAtOffset(offset, boundary, &start, &end)
                          << text->textBeforeOffset(offset, boundary, &start, &end)
                          << text->textAfterOffset(offset, boundary, &start, &end);
                }
            }
            EXPECT_EQ(heard.first(), mask);
            EXPECT_EQ(text->characterCount(), typed.size());
            for (const QString &said : heard) {
                EXPECT_FALSE(said.contains(QLatin1String("sk"))) << qPrintable(said);
                EXPECT_FALSE(said.contains(QLatin1String("0123"))) << qPrintable(said);
            }
        });
    EXPECT_EQ(pages, typedKeys.size());
}

namespace {

/// What a screen reader says by itself while it is recorded: the notifications that show; and,
/// in their order among them, where the keyboard goes and the texts that change.
class Announcements {
public:
    Announcements()
    {
        s_current = this;
        m_previous = QAccessible::installUpdateHandler(&Announcements::handle);
    }
    ~Announcements()
    {
        QAccessible::installUpdateHandler(m_previous);
        s_current = nullptr;
    }

    QStringList said;
    /// "said <name>", "focus <name>" and "text <name>" (a text that changed).
    QStringList events;
    /// The notification said last, as the screen reader finds it by its id later.
    QAccessible::Id lastSaid = 0;

    bool waitFor(const QString &text) const
    {
        return waitUntil([&] { return said.contains(text); });
    }

private:
    static void handle(QAccessibleEvent *event)
    {
        QAccessibleInterface *interface = s_current ? event->accessibleInterface() : nullptr;
        if (!interface)
            return;
        const QString name = interface->text(QAccessible::Name);
        switch (event->type()) {
        case QAccessible::ObjectShow:
            if (interface->role() == QAccessible::Notification) {
                s_current->said.append(name);
                s_current->events.append(QStringLiteral("said ") + name);
                s_current->lastSaid = QAccessible::uniqueId(interface);
            }
            break;
        case QAccessible::Focus:
            s_current->events.append(QStringLiteral("focus ") + name);
            break;
        case QAccessible::TextInserted:
        case QAccessible::TextRemoved:
        case QAccessible::TextUpdated:
        case QAccessible::TextCaretMoved:
            s_current->events.append(QStringLiteral("text ") + name);
            break;
        default:
            break;
        }
    }

    static inline Announcements *s_current = nullptr;
    QAccessible::UpdateHandler m_previous = nullptr;
};

const QString key = QStringLiteral("sk-test-1234567890");

QString nameOf(const QQuickItem *item)
{
    return item ? item->objectName() : QStringLiteral("nothing");
}

/// Presses Tab until `reached` holds, at most 30 times.
bool tabTo(QQuickWindow *window, const std::function<bool(QQuickItem *)> &reached)
{
    for (int i = 0; i < 30 && !reached(window->activeFocusItem()); ++i)
        QTest::keyClick(window, Qt::Key_Tab);
    return reached(window->activeFocusItem());
}

bool named(const QQuickItem *item, const char *objectName)
{
    return item && item->objectName() == QLatin1String(objectName);
}

} // namespace

TEST(ScreenReaderAnnouncements, ADictationSaysEachStepAndItsResultAsTheyCome)
{
    ASSERT_TRUE(screenReaderBridgeOn());
    ViewFixture views;
    views.storeKey(key);
    views.open();
    ASSERT_NE(views.openPopover(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return views.window()->isExposed(); }));
    Announcements heard;

    views.services.hold(FakeServiceCalls::Call::completion);
    views.state().startWorkflow(WorkflowType::textImprover, WorkflowLaunchSource::manual);
    EXPECT_TRUE(heard.waitFor(QStringLiteral("Ich höre zu … Klicke zum Stoppen.")))
        << qPrintable(heard.said.join(" | "));
    views.microphone.last().time = 2.0;
    views.state().activeWorkflow()->stop();
    ASSERT_TRUE(waitUntil([&] { return views.services.isWaiting(FakeServiceCalls::Call::completion); }));
    EXPECT_TRUE(heard.waitFor(QStringLiteral("Text wird verbessert ...")))
        << qPrintable(heard.said.join(" | "));
    views.services.open(FakeServiceCalls::Call::completion);
    ASSERT_TRUE(waitUntil([&] { return !views.state().activeWorkflow()->phase().isRunning(); }));
    const QString done = views.state().activeResultPasted() ? QStringLiteral("Eingefügt")
                                                            : QStringLiteral("In der Zwischenablage");
    EXPECT_TRUE(heard.waitFor(done)) << qPrintable(heard.said.join(" | "));
    // Once each, in the order they came.
    EXPECT_EQ(heard.said.count(QStringLiteral("Text wird verbessert ...")), 1)
        << qPrintable(heard.said.join(" | "));
    EXPECT_LT(heard.said.indexOf(QStringLiteral("Ich höre zu … Klicke zum Stoppen.")),
        heard.said.indexOf(QStringLiteral("Text wird verbessert ...")));
    EXPECT_LT(heard.said.indexOf(QStringLiteral("Text wird verbessert ...")), heard.said.indexOf(done));
}

TEST(ScreenReaderAnnouncements, AFailedDictationSaysWhy)
{
    ASSERT_TRUE(screenReaderBridgeOn());
    ViewFixture views;
    views.storeKey(key);
    views.services.setTranscript([]() -> QString {
        throw UserFacingError(
            QStringLiteral("Die Transkription ist fehlgeschlagen: Der Server antwortete nicht rechtzeitig."));
    });
    views.open();
    ASSERT_NE(views.openPopover(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return views.window()->isExposed(); }));
    Announcements heard;

    views.state().startWorkflow(WorkflowType::transcription, WorkflowLaunchSource::manual);
    views.microphone.last().time = 2.0;
    views.state().activeWorkflow()->stop();
    EXPECT_TRUE(heard.waitFor(
        QStringLiteral("Die Transkription ist fehlgeschlagen: Der Server antwortete nicht rechtzeitig.")))
        << qPrintable(heard.said.join(" | "));
}

TEST(ScreenReaderAnnouncements,
    AfterStoppenTheKeyboardStaysOnTheStepAndTheResultIsSaidAsThePopoverClosesToPasteIt)
{
    ASSERT_TRUE(screenReaderBridgeOn());
    ViewFixture views;
    views.storeKey(key);
    AppState &state = views.open();
    QQuickWindow *window = views.openPopover();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitUntil([&] { return window->isActive(); }));
    Announcements heard;
    // As the program does it: the shown popover closes for the paste, and its page is reset on
    // the next turn.
    state.setPopoverShown(true);
    QStringList saidBeforeItWent;
    QAccessible::Id result = 0;
    QObject::connect(&state, &AppState::dismissPopover, window, [&] {
        state.setPopoverShown(false);
        window->hide();
        saidBeforeItWent = heard.said;
        result = heard.lastSaid;
        QMetaObject::invokeMethod(
            window, [&] { state.resetCurrentWorkflow(); }, Qt::QueuedConnection);
    });

    views.services.hold(FakeServiceCalls::Call::completion);
    QTest::keyClick(window, Qt::Key_Tab);
    state.startWorkflow(WorkflowType::textImprover, WorkflowLaunchSource::manual);
    ASSERT_TRUE(waitUntil([&] { return named(window->activeFocusItem(), "stopButton"); }))
        << qPrintable(nameOf(window->activeFocusItem()));
    views.microphone.last().time = 2.0;
    QTest::keyClick(window, Qt::Key_Return);

    // The keyboard stays in the live view, on the step, which is heard as the keyboard gets there
    // and again as it changes.
    ASSERT_TRUE(waitUntil([&] { return views.services.isWaiting(FakeServiceCalls::Call::completion); }));
    EXPECT_TRUE(waitUntil([&] { return named(window->activeFocusItem(), "stepText"); }))
        << qPrintable(nameOf(window->activeFocusItem()));
    EXPECT_TRUE(heard.waitFor(QStringLiteral("Text wird verbessert ...")))
        << qPrintable(heard.events.join(" | "));
    // The keyboard's last move went there, not to a nameless root of the page.
    const QStringList moves = heard.events.filter(QRegularExpression(QStringLiteral("^focus ")));
    EXPECT_TRUE(!moves.isEmpty() && moves.last() != QStringLiteral("focus "))
        << qPrintable(heard.events.join(" | "));

    // The result, said as the popover closes for the paste.
    views.services.open(FakeServiceCalls::Call::completion);
    ASSERT_TRUE(waitUntil([&] { return !window->isVisible(); }));
    EXPECT_TRUE(saidBeforeItWent.contains(QStringLiteral("Eingefügt")))
        << qPrintable(heard.events.join(" | "));
    // A screen reader reads it a moment later, after the page went: it is still there then. The
    // main page is built again only once the screen reader has read it (it asks what labels it as
    // it says it), as a page floods it with more than it keeps unread.
    ASSERT_TRUE(waitUntil([&] { return state.activeWorkflow() == nullptr; }));
    QAccessibleInterface *words = QAccessible::accessibleInterface(result);
    ASSERT_NE(words, nullptr);
    EXPECT_TRUE(words->isValid());
    EXPECT_EQ(words->text(QAccessible::Name), QStringLiteral("Eingefügt"));
    QQuickItem *mainPage = views.find(QStringLiteral("mainPageSlot"));
    ASSERT_NE(mainPage, nullptr);
    ASSERT_TRUE(waitForPostedCalls());
    EXPECT_EQ(mainPage->property("item").value<QObject *>(), nullptr);
    words->relations();
    EXPECT_TRUE(waitUntil([&] { return mainPage->property("item").value<QObject *>() != nullptr; }));
}

TEST(ScreenReaderAnnouncements, HistoryActionsSayWhatTheyDidAndTheKeyboardsMoveIsHeard)
{
    ASSERT_TRUE(screenReaderBridgeOn());
    ViewFixture views;
    AppState &state = views.open();
    TranscriptionHistoryService &history = *state.historyService();
    for (const char *text : { "Dritter", "Zweiter", "Erster" })
        history.add(QString::fromLatin1(text), WorkflowType::transcription);
    state.setPage(PopoverPage::history);
    QQuickWindow *window = views.openPopover();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitUntil([&] { return window->isActive(); }));
    ASSERT_NE(views.waitForItem(QStringLiteral("entryText")), nullptr);
    Announcements heard;
    const auto before = [&](const QString &first, const QString &second) {
        const qsizetype a = heard.events.indexOf(first);
        const qsizetype b = heard.events.indexOf(second);
        return a >= 0 && b > a;
    };

    // "Kopieren" shows a check mark; a screen reader hears the word.
    ASSERT_TRUE(tabTo(window, [](QQuickItem *item) { return named(item, "copyButton"); }));
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_TRUE(heard.waitFor(QStringLiteral("Kopiert"))) << qPrintable(heard.events.join(" | "));

    // "Löschen": said, then the row in its place takes the keyboard. The button the keyboard left
    // stays readable a while, out of the page: the screen reader reads it, and everything above
    // it, as it says where the keyboard went, and says nothing at all when it has gone.
    ASSERT_TRUE(tabTo(window, [](QQuickItem *item) { return named(item, "deleteButton"); }));
    const QAccessible::Id left
        = QAccessible::uniqueId(QAccessible::queryAccessibleInterface(window->activeFocusItem()));
    heard.events.clear();
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return history.entries().size() == 2; }));
    EXPECT_TRUE(waitUntil([&] { return heard.events.contains(QStringLiteral("focus Zweiter")); }))
        << qPrintable(heard.events.join(" | "));
    EXPECT_TRUE(before(QStringLiteral("said Eintrag gelöscht"), QStringLiteral("focus Zweiter")))
        << qPrintable(heard.events.join(" | "));
    ASSERT_TRUE(views.waitForFrame());
    QAccessibleInterface *windowNode = QAccessible::queryAccessibleInterface(window);
    int levels = 0;
    for (QAccessibleInterface *node = QAccessible::accessibleInterface(left); node; node = node->parent()) {
        ++levels;
        ASSERT_TRUE(node->isValid());
        EXPECT_NE(node, windowNode) << "still heard on the page";
    }
    EXPECT_GT(levels, 0) << "gone with its row";

    // "Suche leeren": said; the keyboard is back in the field before the field tells that it is
    // empty (a screen reader takes a field that changes while it has the keyboard for where the
    // keyboard is, and says nothing of its arrival).
    QQuickItem *field = views.find(QStringLiteral("searchField"));
    ASSERT_NE(field, nullptr);
    field->forceActiveFocus(Qt::TabFocusReason);
    for (const char letter : { 'Z', 'w' })
        QTest::keyClick(window, letter);
    QTest::keyClick(window, Qt::Key_Tab);
    ASSERT_TRUE(named(window->activeFocusItem(), "clearSearchButton"));
    heard.events.clear();
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return field->property("text").toString().isEmpty(); }));
    const qsizetype arrived = heard.events.indexOf(QStringLiteral("focus Suchen"));
    EXPECT_TRUE(before(QStringLiteral("said Suche geleert"), QStringLiteral("focus Suchen")))
        << qPrintable(heard.events.join(" | "));
    EXPECT_FALSE(heard.events.mid(0, arrived).contains(QStringLiteral("text Suchen")))
        << qPrintable(heard.events.join(" | "));

    // "Leeren" empties it all.
    ASSERT_TRUE(tabTo(window, [](QQuickItem *item) { return named(item, "clearButton"); }));
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_TRUE(heard.waitFor(QStringLiteral("Verlauf geleert"))) << qPrintable(heard.events.join(" | "));
}

TEST(ScreenReaderAnnouncements, DroppingAKeptRecordingSaysSoAndHandsTheKeyboardToTheControlInItsPlace)
{
    ASSERT_TRUE(screenReaderBridgeOn());
    ViewFixture views;
    views.storeKey(key);
    AppState &state = views.open();
    QQuickWindow *window = views.openPopover();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitUntil([&] { return window->isActive(); }));
    views.services.setTranscript([]() -> QString { throw HttpError(HttpErrorKind::timedOut); });
    state.startWorkflow(WorkflowType::transcription, WorkflowLaunchSource::hotkeyBackground);
    views.microphone.last().time = 2.0;
    state.activeWorkflow()->stop();
    ASSERT_TRUE(waitUntil([&] { return state.hasKeptRecording(); }));
    ASSERT_NE(views.waitForItem(QStringLiteral("keptRecordingDiscardButton")), nullptr);
    Announcements heard;

    ASSERT_TRUE(tabTo(window, [](QQuickItem *item) { return named(item, "keptRecordingDiscardButton"); }));
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_FALSE(state.hasKeptRecording());
    EXPECT_TRUE(waitUntil([&] {
        return named(window->activeFocusItem(), "secureLocalModeSwitch")
            && ViewFixture::focusRingProblem(window).isEmpty();
    })) << qPrintable(nameOf(window->activeFocusItem()))
        << " " << qPrintable(ViewFixture::focusRingProblem(window));
    EXPECT_TRUE(heard.events.indexOf(QStringLiteral("said Aufnahme verworfen")) >= 0
        && heard.events.indexOf(QStringLiteral("said Aufnahme verworfen"))
            < heard.events.indexOf(QStringLiteral("focus Sicherer lokaler Modus")))
        << qPrintable(heard.events.join(" | "));
}

TEST(ScreenReaderAnnouncements, TheMainPageSaysWhenItBecomesReadyButNothingWhileClosed)
{
    ASSERT_TRUE(screenReaderBridgeOn());
    ViewFixture views;
    views.open();
    ASSERT_NE(views.openPopover(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return views.window()->isExposed(); }));
    ASSERT_NE(views.waitForItem(QStringLiteral("setupCard")), nullptr);
    Announcements heard;

    // A key is stored: "Bereit" takes the place of the setup card, and is said.
    views.state().storeAPIKey(key, nullptr, [](auto) {});
    EXPECT_TRUE(heard.waitFor(QStringLiteral("Bereit"))) << qPrintable(heard.said.join(" | "));

    // A page the user opens is read there: its status lines are not said as it comes.
    heard.said.clear();
    views.state().setPage(PopoverPage::settings);
    QQuickItem *settings = views.waitForItem(QStringLiteral("settingsPageSlot"));
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(waitUntil([&] { return settings->opacity() == 1; }));
    ASSERT_TRUE(waitForPostedCalls());
    EXPECT_TRUE(heard.said.isEmpty()) << qPrintable(heard.said.join(" | "));
    // Nor a tab the user chooses.
    QQuickItem *access = views.waitForItem(QStringLiteral("segment_access"));
    ASSERT_NE(access, nullptr);
    QQuickItem *other = access->property("chosen").toBool()
        ? views.waitForItem(QStringLiteral("segment_customize"))
        : access;
    ASSERT_NE(other, nullptr);
    views.click(other);
    ASSERT_TRUE(waitUntil([&] { return other->property("chosen").toBool(); }));
    ASSERT_TRUE(views.waitForFrame());
    ASSERT_TRUE(waitForPostedCalls());
    EXPECT_TRUE(heard.said.isEmpty()) << qPrintable(heard.said.join(" | "));
    // Back on the main page, its status is said again.
    views.state().setPage(PopoverPage::main);
    EXPECT_TRUE(heard.waitFor(QStringLiteral("Bereit"))) << qPrintable(heard.said.join(" | "));

    // With the popover closed, what changes on its page is not said.
    views.window()->hide();
    heard.said.clear();
    views.state().removeAPIKey();
    ASSERT_TRUE(waitUntil([&] { return !views.state().hasAPIKey(); }));
    ASSERT_TRUE(waitForPostedCalls());
    EXPECT_TRUE(heard.said.isEmpty()) << qPrintable(heard.said.join(" | "));
}

TEST(Accessibility, AScreenReadersPressActsAsTheKeyboardDoes)
{
    ASSERT_TRUE(screenReaderBridgeOn());
    ViewFixture views;
    views.storeKey(key);
    views.open();
    ASSERT_NE(views.openPopover(), nullptr);
    const auto act = [&](const QString &objectName, const QString &action) {
        QQuickItem *item = views.waitForItem(objectName);
        QAccessibleInterface *interface = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
        ASSERT_NE(interface, nullptr) << qPrintable(objectName);
        ASSERT_NE(interface->actionInterface(), nullptr) << qPrintable(objectName);
        EXPECT_TRUE(interface->actionInterface()->actionNames().contains(action)) << qPrintable(objectName);
        interface->actionInterface()->doAction(action);
    };

    // A switch: secure local mode goes on.
    act(QStringLiteral("secureLocalModeSwitch"), QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(waitUntil([&] { return views.state().appSettings().secureLocalModeEnabled; }));
    // A button: the settings open.
    act(QStringLiteral("settingsButton"), QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(waitUntil([&] { return views.state().page() == PopoverPage::settings; }));
    // A segment: the tab that was not chosen is.
    QQuickItem *access = views.waitForItem(QStringLiteral("segment_access"));
    ASSERT_NE(access, nullptr);
    const QString other = access->property("chosen").toBool() ? QStringLiteral("segment_customize")
                                                              : QStringLiteral("segment_access");
    act(other, QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(waitUntil([&] {
        QQuickItem *segment = views.waitForItem(other);
        return segment && segment->property("chosen").toBool();
    }));
}

namespace {

/// A client of the session's accessibility bus of its own, as a screen reader is: it asks every
/// program for its events, keeps each with every text it carries, and reads the object an event
/// came from as a screen reader does then (its name, description and text).
class BusListener : public QObject {
    Q_OBJECT

public:
    /// An event, or the answer to a question put to the object it came from (what was asked, and
    /// why it found no answer).
    struct Heard {
        QString what;
        QString path;
        QString detail;
        int length = 0;
        QStringList texts;
    };

    BusListener()
    {
        const QDBusMessage reply = askForTheAccessibilityBus();
        const QString address = reply.arguments().value(0).toString();
        if (!address.isEmpty())
            m_bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, connectionName));
    }
    ~BusListener() override { QDBusConnection::disconnectFromBus(connectionName); }

    /// Registers for every event of objects, windows and the focus, as a screen reader does
    /// before it listens.
    ::testing::AssertionResult listen()
    {
        if (!m_bus || !m_bus->isConnected())
            return ::testing::AssertionFailure() << "not on the accessibility bus";
        for (const char *kind : { "Object", "Window", "Focus" }) {
            const QString category = QString::fromLatin1(kind);
            if (!m_bus->connect(QString(), QString(), QStringLiteral("org.a11y.atspi.Event.") + category,
                    QString(), this, SLOT(received(QDBusMessage))))
                return ::testing::AssertionFailure() << "no signals of " << kind;
            QDBusMessage registration = QDBusMessage::createMethodCall(
                QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/registry"),
                QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"));
            registration.setArguments({ category.toLower() + QLatin1Char(':'), QStringList(), QString() });
            const QDBusMessage reply = m_bus->call(registration, QDBus::Block, 5000);
            if (reply.type() != QDBusMessage::ReplyMessage)
                return ::testing::AssertionFailure() << qPrintable(reply.errorMessage());
        }
        return ::testing::AssertionSuccess();
    }

    /// Whether an event of that name (TextChanged, StateChanged, ...) came; `detail` and `length`
    /// narrow it down where given.
    bool came(const QString &what, const QString &detail = {}, int length = -1) const
    {
        return std::any_of(heard.begin(), heard.end(), [&](const Heard &event) {
            return event.what == what && (detail.isEmpty() || event.detail == detail)
                && (length < 0 || event.length == length);
        });
    }
    /// Every question put after an event has its answer.
    bool answered() const { return m_asked == 0; }

    QList<Heard> heard;

private slots:
    void received(const QDBusMessage &message)
    {
        Heard event { .what = message.member(),
            .path = message.path(),
            .detail = message.arguments().value(0).toString(),
            .length = message.arguments().value(2).toInt() };
        for (const QVariant &argument : message.arguments())
            collectTexts(argument, event.texts);
        heard.append(event);
        if (event.what == QStringLiteral("TextChanged") || event.what == QStringLiteral("TextCaretMoved"))
            read(message.service(), message.path());
    }

private:
    /// What a screen reader asks of a field whose text changed: its name, its description, its
    /// text. Asked without waiting, as the program that answers runs in this
    /// process; each answer is kept under the question.
    void read(const QString &service, const QString &path)
    {
        const QString accessible = QStringLiteral("org.a11y.atspi.Accessible");
        const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
        const std::tuple<QString, QString, QVariantList> questions[] = {
            { properties, QStringLiteral("Get"), { accessible, QStringLiteral("Name") } },
            { properties, QStringLiteral("Get"), { accessible, QStringLiteral("Description") } },
            { QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"), { 0, -1 } },
        };
        for (const auto &[interface, method, arguments] : questions) {
            QDBusMessage question = QDBusMessage::createMethodCall(service, path, interface, method);
            question.setArguments(arguments);
            auto *call = new QDBusPendingCallWatcher(m_bus->asyncCall(question), this);
            ++m_asked;
            connect(call, &QDBusPendingCallWatcher::finished, this,
                [this, method, path](QDBusPendingCallWatcher *call) {
                    --m_asked;
                    const QDBusMessage reply = call->reply();
                    Heard answer { .what = method, .path = path };
                    if (reply.type() == QDBusMessage::ErrorMessage)
                        answer.detail = reply.errorMessage();
                    for (const QVariant &argument : reply.arguments())
                        collectTexts(argument, answer.texts);
                    heard.append(answer);
                    call->deleteLater();
                });
        }
    }

    static void collectTexts(const QVariant &value, QStringList &texts)
    {
        if (value.metaType() == QMetaType::fromType<QDBusVariant>())
            collectTexts(value.value<QDBusVariant>().variant(), texts);
        else if (value.metaType() == QMetaType::fromType<QDBusArgument>())
            collectTexts(value.value<QDBusArgument>(), texts);
        else if (value.metaType() == QMetaType::fromType<QString>())
            texts.append(value.toString());
        else if (value.metaType() == QMetaType::fromType<QStringList>())
            texts.append(value.toStringList());
    }
    /// Takes one value off `argument`, with every text in it.
    static void collectTexts(const QDBusArgument &argument, QStringList &texts)
    {
        switch (argument.currentType()) {
        case QDBusArgument::StructureType:
            argument.beginStructure();
            while (!argument.atEnd())
                collectTexts(argument, texts);
            argument.endStructure();
            break;
        case QDBusArgument::ArrayType:
            argument.beginArray();
            while (!argument.atEnd())
                collectTexts(argument, texts);
            argument.endArray();
            break;
        case QDBusArgument::MapType:
            argument.beginMap();
            while (!argument.atEnd()) {
                argument.beginMapEntry();
                collectTexts(argument, texts);
                collectTexts(argument, texts);
                argument.endMapEntry();
            }
            argument.endMap();
            break;
        default:
            collectTexts(argument.asVariant(), texts);
        }
    }

    static inline const QString connectionName = QStringLiteral("dictane-key-listener");
    std::unique_ptr<QDBusConnection> m_bus;
    int m_asked = 0;
};

/// The part of `key` that `text` gives away, six characters or more in a row; empty when none.
QString partOf(const QString &key, const QString &text)
{
    constexpr int shortest = 6;
    for (qsizetype i = 0; i + shortest <= key.size(); ++i) {
        if (text.contains(key.mid(i, shortest)))
            return key.mid(i, shortest);
    }
    return {};
}

} // namespace

TEST(Accessibility, NoClientOfTheBusReceivesTheKeyInAnyWayTheFieldChanges)
{
    ASSERT_TRUE(screenReaderBridgeOn());
    BusListener listener;
    ASSERT_TRUE(listener.listen());
    // Of different lengths, so that the emptying after each save is told apart.
    const QString typed = QStringLiteral("sk-proj-Typed7Qw2Er4Ty6Ui8Op0As");
    const QString pasted = QStringLiteral("sk-proj-Pasted3Zx5Cv7Bn9Mq1Wk4Jh");
    const QString waiting = QStringLiteral("sk-proj-Waiting5Lp8Kj2Hg4Fd6SaXcVb");

    ViewFixture views;
    views.open();
    ASSERT_NE(views.openPopover(), nullptr);
    QQuickWindow *window = views.window();
    ASSERT_TRUE(waitUntil([&] { return window->isExposed(); }));
    // Without a key the settings open on "Zugang", with the keyboard in the key field.
    views.state().setPage(PopoverPage::settings);
    QQuickItem *field = views.waitForItem(QStringLiteral("keyField"));
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(waitUntil([&] { return field->hasActiveFocus(); }));
    const QString mask = field->property("passwordCharacter").toString();
    ASSERT_EQ(mask.size(), 1);
    // The bridge sends events once it has heard of the listener, a moment after it registered.
    ASSERT_TRUE(waitUntil([&] {
        QAccessibleEvent probe(field, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&probe);
        return listener.came(QStringLiteral("PropertyChange"));
    }));

    const auto saveWithEnter = [&](QQuickItem *keyField) {
        keyField->forceActiveFocus();
        QTest::keyClick(window, Qt::Key_Return);
    };

    // Typed by hand and saved: the field empties and gives way to the stored key's mask.
    for (const QChar c : typed)
        QTest::keyClick(window, c.toLatin1());
    // On the display, keys arrive through the window system's queue.
    ASSERT_TRUE(waitUntil([&] { return field->property("text").toString() == typed; }));
    saveWithEnter(field);
    ASSERT_TRUE(waitUntil([&] { return views.state().hasAPIKey() && !field->isVisible(); }));
    EXPECT_EQ(field->property("text").toString(), QString());

    // "Ändern", then "Einfügen" from the clipboard, and saved.
    views.click(views.waitForItem(QStringLiteral("editKeyButton")));
    ASSERT_TRUE(waitUntil([&] { return field->isVisible(); }));
    views.clipboard.text = pasted;
    views.click(views.waitForItem(QStringLiteral("pasteKeyButton")));
    ASSERT_EQ(field->property("text").toString(), pasted);
    saveWithEnter(field);
    ASSERT_TRUE(waitUntil([&] { return !field->isVisible(); }));
    EXPECT_EQ(KeychainService::load(KeychainKey::openAIAPIKey), pasted);

    // A key the key store did not take waits, and comes back into the field of the tab shown next;
    // saved there once the key store answers again.
    views.state().setPage(PopoverPage::main);
    ASSERT_TRUE(waitUntil([&] { return views.find(QStringLiteral("keyField")) == nullptr; }));
    views.secrets->unavailable = true;
    views.state().storeAPIKey(waiting, &views.state(), {});
    ASSERT_TRUE(waitUntil([&] { return !views.state().isStoringAPIKey(); }));
    ASSERT_EQ(views.state().unsavedAPIKey(), waiting);
    views.state().setPage(PopoverPage::settings);
    ASSERT_TRUE(waitUntil([&] {
        field = ViewFixture::findVisible(window->contentItem(), QStringLiteral("keyField"));
        return field && field->property("text").toString() == waiting;
    }));
    views.secrets->unavailable = false;
    saveWithEnter(field);
    ASSERT_TRUE(waitUntil([&] { return !field->isVisible(); }));
    EXPECT_EQ(KeychainService::load(KeychainKey::openAIAPIKey), waiting);

    // The emptying after that save is the last change: once it came, and what was asked on each
    // change has its answer, everything the field told the bus is in.
    EXPECT_TRUE(waitUntil([&] {
        return listener.came(QStringLiteral("TextChanged"), QStringLiteral("delete"), int(waiting.size()))
            && listener.answered();
    }));
    QStringList given;
    for (const BusListener::Heard &heard : listener.heard) {
        for (const QString &text : heard.texts) {
            for (const QString &key : { typed, pasted, waiting }) {
                if (const QString part = partOf(key, text); !part.isEmpty()) {
                    given << QStringLiteral("%1 %2 of %3 carries \"%4\": \"%5\"")
                                 .arg(heard.what, heard.detail, heard.path, part, text);
                    break;
                }
            }
        }
    }
    EXPECT_TRUE(given.isEmpty()) << qPrintable(given.join(QLatin1Char('\n')));

    // A screen reader still hears each change, as the dots the field shows.
    const std::tuple<const char *, QString, QString> changes[] = {
        { "typed key emptied after its save", QStringLiteral("delete"), typed },
        { "pasted key", QStringLiteral("insert"), pasted },
        { "pasted key emptied after its save", QStringLiteral("delete"), pasted },
        { "waiting key put back", QStringLiteral("insert"), waiting },
        { "waiting key emptied after its save", QStringLiteral("delete"), waiting },
    };
    for (const auto &[change, detail, key] : changes) {
        const QString dots(key.size(), mask.front());
        EXPECT_TRUE(std::any_of(listener.heard.begin(), listener.heard.end(),
            [&](const BusListener::Heard &heard) {
                return heard.what == QStringLiteral("TextChanged") && heard.detail == detail
                    && heard.texts.contains(dots);
            }))
            << change;
    }
}

#include "AccessibilityTest.moc"
