/*
 * Drives the settings page inside the popover with clicks and key presses, then checks what it
 * shows, where the keyboard focus lies and what reached the settings file or the key store. What
 * the page should open with, such as settings, models or an unavailable key store, is put into the
 * fixture before the state is opened. Tests then usually enter through showSettings() or
 * typeKeyAndEnter(), pick a tab with choose() and wait for one of its controls before using it.
 * Lookups go through item(), which sees only visible items, so a null result means "not shown",
 * and effects that may arrive later are polled with waitUntil().
 */
#include "ViewFixture.h"

#include "Fakes/GeneratedModel.h"
#include "Platform/Curl/CurlHttpTransport.h"
#include "Services/KeychainService.h"
#include "Services/Local/HubServer.h"
#include "Services/LocalModelCatalog.h"
#include "Services/LocalModelStore.h"
#include "Services/LocalTranscriptionService.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string_view>

namespace {

/// The settings page of the popover on the real application state, clicked as a user clicks it:
/// the page button, the tabs, and the controls of a tab scrolled into view first.
class SettingsPageViewTest : public ::testing::Test {
protected:
    // Stores a key before opening and goes in by the button. It returns once the tab picker shows
    // and does not say which tab is open, so a test that needs a certain tab chooses it itself.
    void showSettings()
    {
        views.storeKey(QStringLiteral("sk-test-0123456789"));
        views.open();
        ASSERT_NE(views.openPopover(), nullptr);
        click(views.find(QStringLiteral("settingsButton")));
        ASSERT_TRUE(waitUntil([&] { return views.state().page() == PopoverPage::settings; }));
        ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("settingsTabPicker")) != nullptr; }));
    }

    /// Opens the settings without a key, where the page opens on "Zugang" with the cursor in the
    /// key field, types `key` there and presses Enter.
    void typeKeyAndEnter(std::string_view key)
    {
        // No key is stored here, and that is what puts the cursor in the key field. A test that
        // needs a broken key store must set that up before calling this.
        views.open();
        ASSERT_NE(views.openPopover(), nullptr);
        views.state().setPage(PopoverPage::settings);
        QQuickItem *field = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (field = item(QStringLiteral("keyField"))) != nullptr; }));
        // Key presses are sent to the window and reach whichever item has the active focus, so
        // typing any earlier would lose characters.
        ASSERT_TRUE(waitUntil([&] { return field->hasActiveFocus(); }));
        for (const char c : key)
            QTest::keyClick(views.window(), c);
        QTest::keyClick(views.window(), Qt::Key_Return);
    }

    /// The first visible item of that name inside `within` (the whole popover when null); the
    /// pages that are not shown keep theirs hidden.
    QQuickItem *item(const QString &name, QQuickItem *within = nullptr) const
    {
        return ViewFixture::findVisible(within ? within : views.window()->contentItem(), name);
    }

    /// Scrolls the settings tab until the item lies inside the visible part, then clicks it.
    void click(QQuickItem *target)
    {
        // Asserting here lets callers pass the result of item() straight in: a control that is not
        // shown ends the click with a failure instead of a crash.
        ASSERT_NE(target, nullptr);
        // The tab picker, the back button and everything on the main page lie outside the
        // scroller, so they are clicked where they are.
        if (QQuickItem *flickable = item(QStringLiteral("settingsScroller"));
            flickable && flickable->isAncestorOf(target)) {
            // Measured against the scrolled content, not the window, so the value is the same
            // however far the tab is scrolled already.
            const qreal top
                = target->mapToItem(flickable->property("contentItem").value<QQuickItem *>(), QPointF(0, 0))
                      .y();
            // Leaves 40 above the item: one at 500 scrolls the tab to 460, while one at 25 would
            // give -15 and is held at 0, the top.
            flickable->setProperty("contentY", qMax<qreal>(0, top - 40));
        }
        ASSERT_TRUE(target->isVisible() && target->isEnabled()) << qPrintable(target->objectName());
        views.click(target);
    }

    /// Whether a text of `within` (or of its descendants) reads `text`.
    static bool findText(QQuickItem *within, const QString &text)
    {
        // An item without a text property yields an empty string here, so it is simply passed over
        // when a real wording is searched for.
        if (within->property("text").toString() == text && within->isVisible())
            return true;
        const QList<QQuickItem *> children = within->childItems();
        return std::any_of(
            children.begin(), children.end(), [&](QQuickItem *child) { return findText(child, text); });
    }

    // Picks one segment of a segmented picker: choose("hotkeyModePicker", "toggle") clicks
    // "segment_toggle". The search stays inside the picker, so a segment of the same value in
    // another picker cannot be hit.
    void choose(const QString &picker, const QString &value)
    {
        QQuickItem *segments = item(picker);
        ASSERT_NE(segments, nullptr) << qPrintable(picker);
        click(item(QStringLiteral("segment_") + value, segments));
    }

    // Parses the file afresh on each call, which is what makes it fit for polling. A missing or
    // unreadable file gives an empty object whose values are undefined and equal no expected
    // string, so a wait goes on instead of failing early.
    QJsonObject onDisk(const QString &group) const
    {
        return QJsonDocument::fromJson(views.settingsFile()).object().value(group).toObject();
    }

    ViewFixture views;
};

TEST_F(SettingsPageViewTest, TheTabsSwitchBothWays)
{
    showSettings();
    choose(QStringLiteral("settingsTabPicker"), QStringLiteral("access"));
    EXPECT_TRUE(waitUntil([&] { return item(QStringLiteral("permissionSection")) != nullptr; }));
    // Once a control of the new tab is visible, the old tab's must be hidden already; item()
    // answers null for hidden items, so this holds whether the tab was destroyed or only hidden.
    EXPECT_EQ(item(QStringLiteral("hotkeyModePicker")), nullptr);

    choose(QStringLiteral("settingsTabPicker"), QStringLiteral("customize"));
    EXPECT_TRUE(waitUntil([&] { return item(QStringLiteral("hotkeyModePicker")) != nullptr; }));
    EXPECT_EQ(item(QStringLiteral("permissionSection")), nullptr);
}

TEST_F(SettingsPageViewTest, ChoicesMadeInAnpassenAreWrittenToTheSettingsFile)
{
    showSettings();
    choose(QStringLiteral("settingsTabPicker"), QStringLiteral("customize"));
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("hotkeyModePicker")) != nullptr; }));

    choose(QStringLiteral("hotkeyModePicker"), QStringLiteral("toggle"));
    // The file is polled because it need not be written by the time the click returns. When the
    // wait fails, the message prints the whole file.
    EXPECT_TRUE(waitUntil([&] {
        return onDisk(QStringLiteral("app")).value(QStringLiteral("hotkeyMode")) == QStringLiteral("toggle");
    })) << views.settingsFile().toStdString();

    choose(QStringLiteral("emojiDensityPicker"), QStringLiteral("viel"));
    EXPECT_TRUE(waitUntil([&] {
        return onDisk(QStringLiteral("emojiText")).value(QStringLiteral("emojiDensity"))
            == QStringLiteral("viel");
    })) << views.settingsFile().toStdString();

    // A list typed into the term field becomes the dictionary's terms; a chip's button takes its
    // term out again.
    click(item(QStringLiteral("newTermField")));
    // One entry with a comma becomes two terms in the order typed, and the blank after the comma
    // is dropped: "Kubernetes, Dictane" gives ["Kubernetes", "Dictane"].
    for (const char key : std::string_view("Kubernetes, Dictane"))
        QTest::keyClick(views.window(), key);
    QTest::keyClick(views.window(), Qt::Key_Return);
    const auto terms = [&] {
        return onDisk(QStringLiteral("textImprovement")).value(QStringLiteral("customTerms")).toArray();
    };
    EXPECT_TRUE(waitUntil([&] {
        return terms() == QJsonArray { QStringLiteral("Kubernetes"), QStringLiteral("Dictane") };
    })) << views.settingsFile().toStdString();

    QQuickItem *firstChip = item(QStringLiteral("termChip"));
    ASSERT_NE(firstChip, nullptr);
    // Every chip has a button of this name, so it is looked up inside the first chip, the one for
    // "Kubernetes"; only "Dictane" may be left.
    click(item(QStringLiteral("removeTermButton"), firstChip));
    EXPECT_TRUE(waitUntil([&] { return terms() == QJsonArray { QStringLiteral("Dictane") }; }))
        << views.settingsFile().toStdString();

    // The state holds what the file holds.
    EXPECT_EQ(views.state().appSettings().hotkeyMode, HotkeyMode::toggle);
}

TEST_F(SettingsPageViewTest, AChoiceThatIsNotSavedIsSaidAboveBothTabsUntilSavingWorksAgain)
{
    showSettings();
    choose(QStringLiteral("settingsTabPicker"), QStringLiteral("customize"));
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("hotkeyModePicker")) != nullptr; }));
    // Shows that the notice seen later comes from the failed save and was not there from the
    // start.
    EXPECT_EQ(item(QStringLiteral("settingsSaveErrorNotice")), nullptr);

    // A folder in the file's place fails every write, whoever runs the test.
    const QString file = views.dataFolder() + QStringLiteral("/settings.json");
    // The file has to go first, since mkpath cannot create a folder where a file lies. The
    // subfolder keeps the new folder non-empty, so a plain removal of the directory would not
    // clear the way either.
    QFile::remove(file);
    ASSERT_TRUE(QDir().mkpath(file + QStringLiteral("/occupied")));
    choose(QStringLiteral("hotkeyModePicker"), QStringLiteral("toggle"));
    QQuickItem *notice = nullptr;
    ASSERT_TRUE(
        waitUntil([&] { return (notice = item(QStringLiteral("settingsSaveErrorNotice"))) != nullptr; }));
    // The notice's text carries invisible word joiners (U+2060), which have to come out before it
    // can be compared with the plain wording.
    EXPECT_EQ(item(QStringLiteral("noticeText"), notice)->property("text").toString().remove(QChar(0x2060)),
        QStringLiteral(
            "Die Einstellungen konnten nicht gespeichert werden: An dieser Stelle liegt ein Ordner. "
            "Sie gelten, solange Dictane läuft, und werden mit der nächsten Änderung erneut "
            "gespeichert."));
    // The notice cannot be dismissed by hand; it leaves only when a save succeeds, as the end of
    // this test shows.
    EXPECT_EQ(item(QStringLiteral("dismissNoticeButton"), notice), nullptr);
    // The choice takes effect in the running state even though writing it failed.
    EXPECT_EQ(views.state().appSettings().hotkeyMode, HotkeyMode::toggle);

    // The notice pushed the tab down; the next click goes where it shows now.
    ASSERT_TRUE(views.waitForFrame());
    choose(QStringLiteral("settingsTabPicker"), QStringLiteral("access"));
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("permissionSection")) != nullptr; }));
    EXPECT_NE(item(QStringLiteral("settingsSaveErrorNotice")), nullptr);

    // Clears the way for the file again. That alone triggers no save, so another setting is
    // changed below to cause one.
    ASSERT_TRUE(QDir(file).removeRecursively());
    choose(QStringLiteral("settingsTabPicker"), QStringLiteral("customize"));
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("emojiDensityPicker")) != nullptr; }));
    choose(QStringLiteral("emojiDensityPicker"), QStringLiteral("viel"));
    EXPECT_TRUE(waitUntil([&] { return item(QStringLiteral("settingsSaveErrorNotice")) == nullptr; }));
    // The click that saved changed the emoji density, yet the hotkey mode is in the file too: a
    // save writes out the earlier, unsaved choice along with the new one.
    EXPECT_EQ(onDisk(QStringLiteral("app")).value(QStringLiteral("hotkeyMode")), QStringLiteral("toggle"));
}

TEST_F(SettingsPageViewTest, AnInstructionLongerThanItsFieldMakesItTallerThenShowsItsScrollBar)
{
    showSettings();
    choose(QStringLiteral("settingsTabPicker"), QStringLiteral("customize"));
    QQuickItem *editor = nullptr;
    ASSERT_TRUE(
        waitUntil([&] { return (editor = item(QStringLiteral("dampfAblassenInstruction"))) != nullptr; }));
    QQuickItem *area = item(QStringLiteral("instructionArea"), editor);
    ASSERT_NE(area, nullptr);
    // Either every line of the text is in view, or the scroll bar says that there is more.
    const auto saysAll = [&] {
        // Looked up with findAll() because item() would skip a hidden bar; value(0) gives null
        // when there is none at all.
        QQuickItem *bar = ViewFixture::findAll(editor, QStringLiteral("instructionScrollBar")).value(0);
        const bool scrolls = bar && bar->isVisible();
        // The field's margins are 8 on each side.
        return scrolls || editor->height() - 16 >= area->implicitHeight() - 0.5;
    };
    // The prefilled instruction shows whole.
    ASSERT_FALSE(views.state().dampfAblassenSettings().systemPrompt.isEmpty());
    EXPECT_TRUE(waitUntil(saysAll)) << area->implicitHeight();
    // Kept only for the failure message below, to tell a field that never grew from one that grew
    // too little.
    const qreal prefilled = editor->height();

    // A long one makes the field as tall as it may grow, then scrolls with a bar in view.
    QStringList lines;
    for (int i = 0; i < 30; ++i)
        lines << QStringLiteral("Zeile %1 einer langen Anweisung.").arg(i + 1);
    // Set through the state instead of typed, so this also relies on the field following a change
    // that does not come from the keyboard.
    views.state().setSettingsField(
        QStringLiteral("dampfAblassen"), QStringLiteral("systemPrompt"), lines.join(QLatin1Char('\n')));
    // The property counts the text's room without the margins, so both are added: a maximum of 120
    // would make the field 136 high.
    const qreal highest = editor->property("maximumEditorHeight").toReal() + 16;
    EXPECT_TRUE(waitUntil([&] { return std::abs(editor->height() - highest) < 0.5; }))
        << editor->height() << " from " << prefilled;
    // The height alone is not enough: at its limit the field still hides lines, and the bar has to
    // say so.
    EXPECT_TRUE(waitUntil([&] {
        QQuickItem *bar = ViewFixture::findAll(editor, QStringLiteral("instructionScrollBar")).value(0);
        return bar && bar->isVisible();
    })) << "a field that holds more than it shows says so";
}

TEST_F(SettingsPageViewTest, AnInstalledModelShowsAsInstalledOnTheTabAndTheModePanel)
{
    // The engine service downloads from a loopback hub, as it does from the real one.
    HubServer hub(generatedModel());
    LocalModelCatalog::setHubOverride(hub.standIn());
    // The override is set on the catalog class itself and would outlast this test, so the guard
    // clears it on every way out, a failed assertion included.
    const auto restore = qScopeGuard([] { LocalModelCatalog::setHubOverride(std::nullopt); });
    // The lambdas below each hold a copy of this pointer, so the service lives as long as the
    // engine that was made from them.
    auto service = std::make_shared<LocalTranscriptionService>();
    service->setHttpTransport(std::make_shared<CurlHttpTransport>());
    // Has to be in place before showSettings() opens the state. The download function turns the
    // URL that the service returns into a plain file path.
    views.localEngine = AppState::LocalEngine {
        [service](const QString &model) { service->prepare(model); },
        [service](const QString &model, const std::function<void(double)> &progress) {
            return service->downloadAndInstall(model, progress).toLocalFile();
        },
    };
    showSettings();
    choose(QStringLiteral("settingsTabPicker"), QStringLiteral("customize"));
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("installModelButton")) != nullptr; }));
    const auto text = [&](const QString &name) { return item(name)->property("text").toString(); };
    EXPECT_EQ(text(QStringLiteral("localModelStatus")),
        QStringLiteral("Das ausgewählte Modell wird beim Installieren lokal gespeichert."));
    EXPECT_EQ(text(QStringLiteral("installModelButton")), QStringLiteral("Whisper Small installieren"));

    click(item(QStringLiteral("installModelButton")));
    // This wait gets a limit of its own, because a model is really transferred over HTTP and
    // installed before the text appears.
    ASSERT_TRUE(waitUntil(
        [&] {
            return views.state().localModelDownloadStatusText()
                == QStringLiteral("Whisper Small ist installiert.");
        },
        30000));
    // The button is looked up again after the installation, so nothing depends on the earlier item
    // still being the one shown.
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("installModelButton")) != nullptr; }));
    QQuickItem *button = item(QStringLiteral("installModelButton"));
    EXPECT_EQ(button->property("text").toString(), QStringLiteral("Whisper Small ist installiert"));
    // There is nothing left to install for the chosen model, so the button stays as a label but
    // takes no click.
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(text(QStringLiteral("localModelStatus")),
        QStringLiteral("1 lokale(s) Modell(e) für Dictanes Whisper-Engine installiert."));
    EXPECT_EQ(item(QStringLiteral("localModelPicker"))->property("displayText").toString(),
        QStringLiteral("Whisper Small · Installiert"));

    // The installation switched secure local mode on; the mode panel says what is in use.
    click(item(QStringLiteral("backButton")));
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("modeSubtitle")) != nullptr; }));
    EXPECT_EQ(text(QStringLiteral("modeSubtitle")), QStringLiteral("Lokal mit Whisper Small."));
    // With the model in place, the mode panel no longer offers an installation.
    EXPECT_EQ(item(QStringLiteral("installModelButton"), item(QStringLiteral("modePanel"))), nullptr);
}

TEST_F(SettingsPageViewTest, TheModelPickerShowsItsLongestEntryWholeClosedAndOpen)
{
    // Written before the state opens, so the page comes up with this model chosen. Its long name
    // together with "Nicht installiert" makes the widest entry.
    views.writeAppSettings(
        { { QStringLiteral("selectedLocalTranscriptionModelName"), ViewFixture::turboModel } });
    showSettings();
    choose(QStringLiteral("settingsTabPicker"), QStringLiteral("customize"));
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("localModelPicker")) != nullptr; }));
    QQuickItem *picker = item(QStringLiteral("localModelPicker"));
    EXPECT_EQ(picker->property("displayText").toString(),
        QStringLiteral("Whisper Large v3 Turbo · Nicht installiert"));
    auto *box = picker->property("contentItem").value<QQuickItem *>();
    ASSERT_NE(box, nullptr);
    // "truncated" is the QML text property that turns true when the text is elided or cut, so it
    // reports a box that is too narrow without any measuring.
    EXPECT_FALSE(box->property("truncated").toBool()) << "the chosen entry is cut in the box";

    click(picker);
    // A Qt Quick popup is a QObject and not an item, so it cannot be found by walking the item
    // tree.
    auto *popup = picker->property("popup").value<QObject *>();
    ASSERT_NE(popup, nullptr);
    // "opened" turns true only when the opening transition has ended, so the positions below are
    // the final ones.
    ASSERT_TRUE(waitUntil([&] { return popup->property("opened").toBool(); }));
    QList<QQuickItem *> entries;
    // Searched from the window's root, because an open popup's entries are not laid out beneath
    // the picker. Hidden ones are left out.
    for (QQuickItem *entry :
        ViewFixture::findAll(views.window()->contentItem(), QStringLiteral("pickerEntry"))) {
        if (entry->isVisible())
            entries << entry;
    }
    // Asserted so that the loop cannot pass by having nothing to check.
    ASSERT_EQ(entries.size(), 3);
    for (QQuickItem *entry : entries) {
        SCOPED_TRACE(qPrintable(entry->property("text").toString()));
        EXPECT_FALSE(entry->property("truncated").toBool());
        // Maps the entry's right edge to the scene: one that starts at 20 and is 300 wide ends at
        // 320, which must not be past the window's width.
        EXPECT_LE(entry->mapToScene(QPointF(entry->width(), 0)).x(), views.window()->width());
    }
}

TEST_F(SettingsPageViewTest, ADamagedModelIsNamedAndOfferedForInstallingAgainOnTheTabAndTheModePanel)
{
    // The damaged model and the local mode are both set up before the state opens, so the damage
    // must be noticed without any action by the user.
    views.installDamagedModel(ViewFixture::smallModel);
    views.writeAppSettings({ { QStringLiteral("secureLocalModeEnabled"), true } });
    showSettings();
    choose(QStringLiteral("settingsTabPicker"), QStringLiteral("customize"));
    // Gives an empty string while the item is missing, which lets the wait below poll the status
    // before the tab is shown.
    const auto text = [&](const QString &name, QQuickItem *within = nullptr) {
        QQuickItem *found = item(name, within);
        return found ? found->property("text").toString() : QString();
    };
    ASSERT_TRUE(waitUntil([&] {
        return text(QStringLiteral("localModelStatus"))
            == QStringLiteral(
                "Die installierte Datei von Whisper Small ist beschädigt. Bitte neu installieren.");
    }));
    // The tab's own button, not the mode panel's on the main page that may still fade out.
    QQuickItem *tab = item(QStringLiteral("settingsBody"));
    EXPECT_EQ(
        text(QStringLiteral("installModelButton"), tab), QStringLiteral("Whisper Small neu installieren"));
    // Unlike for an intact model, the button stays enabled, so the damaged file can be replaced.
    EXPECT_TRUE(item(QStringLiteral("installModelButton"), tab)->isEnabled());
    EXPECT_EQ(item(QStringLiteral("localModelPicker"))->property("displayText").toString(),
        QStringLiteral("Whisper Small · Beschädigt"));

    click(item(QStringLiteral("backButton")));
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("modeSubtitle")) != nullptr; }));
    EXPECT_EQ(text(QStringLiteral("modeSubtitle")),
        QStringLiteral("Die installierte Datei von Whisper Small ist beschädigt."));
    QQuickItem *panel = item(QStringLiteral("modePanel"));
    EXPECT_EQ(
        text(QStringLiteral("installModelButton"), panel), QStringLiteral("Whisper Small neu installieren"));
    // The settings page fades out above the main page and would take the click.
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("settingsTabPicker")) == nullptr; }));
    click(item(QStringLiteral("installModelButton"), panel));
    // Exactly one download may start; the click must not be counted twice.
    EXPECT_TRUE(waitUntil([&] { return views.download->started() == 1; }));
}

TEST_F(SettingsPageViewTest, ASwitchTogglesByClickAndKeyAndIsWrittenAtOnce)
{
    showSettings();
    choose(QStringLiteral("settingsTabPicker"), QStringLiteral("customize"));
    QQuickItem *toggle = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (toggle = item(QStringLiteral("localLLMSwitch"))) != nullptr; }));
    // The knob and the track are parts of the switch; their positions let the test see that the
    // switch also looks on or off, not just that its value changed.
    QQuickItem *knob = item(QStringLiteral("switchKnob"), toggle);
    QQuickItem *track = item(QStringLiteral("switchTrack"), toggle);
    ASSERT_NE(knob, nullptr);
    // Taken while the switch is off, which the assertion below confirms. It serves as the
    // reference for both directions.
    const qreal offX = knob->x();
    // An entry missing from the file is undefined and equals neither true nor false, so each wait
    // below asks for a value that was really written.
    const auto localLLM
        = [&] { return onDisk(QStringLiteral("app")).value(QStringLiteral("localLLMEnabled")); };
    ASSERT_FALSE(views.state().appSettings().localLLMEnabled);

    // A click anywhere on the switch's row, its label included, turns it on; the knob slides to
    // the track's far end.
    click(toggle);
    EXPECT_TRUE(waitUntil([&] { return localLLM() == QJsonValue(true); }))
        << views.settingsFile().toStdString();
    EXPECT_TRUE(views.state().appSettings().localLLMEnabled);
    EXPECT_TRUE(toggle->property("checked").toBool());
    // The knob comes to rest 2 short of the track's end: with a track of 40 and a knob of 16 it
    // stops at x = 22. Polled because it slides there.
    EXPECT_TRUE(waitUntil([&] { return knob->x() + knob->width() == track->width() - 2; }));
    EXPECT_LT(offX, knob->x());

    // The keyboard turns it off again.
    toggle->forceActiveFocus();
    QTest::keyClick(views.window(), Qt::Key_Space);
    EXPECT_TRUE(waitUntil([&] { return localLLM() == QJsonValue(false); }))
        << views.settingsFile().toStdString();
    // The knob must return to exactly where it started.
    EXPECT_TRUE(waitUntil([&] { return knob->x() == offX; }));
}

TEST_F(SettingsPageViewTest, EnterInTheKeyFieldSavesTheKeyAsSpeichernDoes)
{
    // A fatal failure inside the helper only leaves the helper; this macro ends the test as well,
    // so nothing below runs on a page that did not open.
    ASSERT_NO_FATAL_FAILURE(typeKeyAndEnter("sk-test-enter-0123456789"));

    EXPECT_TRUE(waitUntil([&] {
        // Read from the key store itself, so the label and the masked key below are not the only
        // evidence of a save.
        return KeychainService::load(KeychainKey::openAIAPIKey) == QStringLiteral("sk-test-enter-0123456789");
    }));
    QQuickItem *save = item(QStringLiteral("saveKeyButton"));
    ASSERT_NE(save, nullptr);
    // findText() also looks through the button's descendants, so it does not matter which part of
    // the button carries the label.
    EXPECT_TRUE(waitUntil([&] { return findText(save, QStringLiteral("Gespeichert")); }));
    EXPECT_TRUE(waitUntil([&] { return item(QStringLiteral("storedKey")) != nullptr; }))
        << "the masked key shows";
}

TEST_F(SettingsPageViewTest, TheKeyboardThatSavesOrEditsTheKeyGoesOnWhereTheKeyIs)
{
    ASSERT_NO_FATAL_FAILURE(typeKeyAndEnter("sk-test-enter-0123456789"));
    QQuickWindow *window = views.window();
    // Asks for more than focus: the item must be visible and enabled, and the fixture must find
    // nothing wrong with the focus ring. Otherwise a focus left on a hidden or disabled control
    // would pass.
    const auto focusedOn = [&](const char *name) {
        QQuickItem *focus = window->activeFocusItem();
        return focus && focus->objectName() == QLatin1String(name) && focus->isVisible() && focus->isEnabled()
            && ViewFixture::focusRingProblem(window).isEmpty();
    };
    // Used in failure messages only: it names the item that has the focus and what is wrong with
    // its ring.
    const auto where = [&] {
        return ViewFixture::itemPath(window->activeFocusItem()) + QLatin1Char(' ')
            + ViewFixture::focusRingProblem(window);
    };

    // Saved with Enter: the field gives way to the masked key, and "Ändern" in its place has the
    // keyboard, with the ring.
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("storedKey")) != nullptr; }));
    EXPECT_TRUE(waitUntil([&] { return focusedOn("editKeyButton"); })) << qPrintable(where());
    // "Ändern" by Space: the field comes back and takes the keys.
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return focusedOn("keyField"); })) << qPrintable(where());
    // No click comes before the typing, so the keys arrive only if the field took the focus by
    // itself. The exact match below also shows that it came back empty and not filled with the
    // stored key.
    for (const char c : std::string_view("sk-test-again-0123456789"))
        QTest::keyClick(window, c);
    EXPECT_EQ(
        window->activeFocusItem()->property("text").toString(), QStringLiteral("sk-test-again-0123456789"));

    // "Speichern" by keyboard keeps it, though the button waits, disabled, while the key is saved.
    QQuickItem *save = item(QStringLiteral("saveKeyButton"));
    ASSERT_NE(save, nullptr);
    // Tabs on until the button is reached, however many stops lie between. The limit of 40 turns a
    // broken tab order into a failed assertion instead of an endless loop.
    for (int i = 0; i < 40 && window->activeFocusItem() != save; ++i)
        QTest::keyClick(window, Qt::Key_Tab);
    ASSERT_EQ(window->activeFocusItem(), save);
    QTest::keyClick(window, Qt::Key_Space);
    // The second key replaces the first one in the store.
    EXPECT_TRUE(waitUntil([&] {
        return KeychainService::load(KeychainKey::openAIAPIKey) == QStringLiteral("sk-test-again-0123456789");
    }));
    EXPECT_TRUE(waitUntil([&] { return findText(save, QStringLiteral("Gespeichert")); }));
    // Checked after the save is over: a disabled item cannot keep the active focus, so it has to
    // be given back to the button once that is enabled again.
    EXPECT_TRUE(waitUntil([&] { return focusedOn("saveKeyButton"); })) << qPrintable(where());
}

TEST_F(SettingsPageViewTest, WithoutAKeyStoreASaveSaysSoBesideTheKeyField)
{
    // Set before the helper opens the state, so the page never has a working key store.
    views.secrets->unavailable = true;
    ASSERT_NO_FATAL_FAILURE(typeKeyAndEnter("sk-test-enter-0123456789"));
    QQuickItem *field = item(QStringLiteral("keyField"));
    ASSERT_NE(field, nullptr);

    QQuickItem *error = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (error = item(QStringLiteral("saveErrorText"))) != nullptr; }));
    // Only the beginning is compared, so the message may go on with further detail.
    EXPECT_TRUE(error->property("text").toString().startsWith(
        QStringLiteral("OpenAI API Key konnte nicht gespeichert werden. Kein Schlüsselbund antwortet.")))
        << error->property("text").toString().toStdString();
    // In the key's own section, right under the field, once the section has laid it out.
    QQuickItem *section = item(QStringLiteral("apiKeySection"));
    ASSERT_NE(section, nullptr);
    EXPECT_TRUE(section->isAncestorOf(error));
    qreal gap = 0;
    EXPECT_TRUE(waitUntil([&] {
        // The distance from the field's lower edge to the error's upper edge, both in the
        // section's coordinates. A field at 50 that is 30 high ends at 80; an error at 86 makes a
        // gap of 6. A negative gap would mean an overlap.
        gap = error->mapToItem(section, QPointF(0, 0)).y()
            - field->mapToItem(section, QPointF(0, field->height())).y();
        return gap >= 0 && gap < 20;
    })) << "the error lies "
        << gap << " below the field";
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("sk-test-enter-0123456789"))
        << "the typed key stays for the next try";
}

} // namespace

TEST_F(SettingsPageViewTest, TheRemovalOfTheLocalDataEmptiesAKeyTypedButNotSaved)
{
    // The cleanup at the end of this test deletes user data, so every place is moved below the
    // fixture's folder before the state opens.
    const QString root = views.dataFolder() + QStringLiteral("/root/");
    views.userDataPaths = UserDataPaths { .appSupportDirectory = root + QStringLiteral("data/Dictane"),
        .cachesDirectory = root + QStringLiteral("cache/Dictane"),
        .preferencesDirectory = root + QStringLiteral("config/Dictane"),
        .savedApplicationStateDirectory = root + QStringLiteral("state/Dictane"),
        .homeDirectory = root };
    views.installPlaces = InstallPlaces { .runningFolder = root + QStringLiteral("Applications/Dictane"),
        .applicationsFolder = root + QStringLiteral("Applications"),
        .systemFolder = root + QStringLiteral("opt"),
        .autostartFolder = root + QStringLiteral("autostart"),
        .menuFolder = root + QStringLiteral("applications") };
    showSettings();
    choose(QStringLiteral("settingsTabPicker"), QStringLiteral("access"));
    // showSettings() stored a key, so the tab shows it masked, and the field has to be brought
    // back with the edit button.
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("editKeyButton")) != nullptr; }));
    click(item(QStringLiteral("editKeyButton")));
    QQuickItem *field = item(QStringLiteral("keyField"));
    ASSERT_NE(field, nullptr);
    // Puts the focus in the field explicitly, as this test is about what happens to typed text and
    // not about where the focus goes.
    field->forceActiveFocus();
    for (const char c : std::string_view("sk-proj-typed-not-saved"))
        QTest::keyClick(field->window(), c);
    // Confirms that the text arrived; a field that was empty all along would pass the last check
    // without being emptied.
    ASSERT_EQ(field->property("text").toString(), QStringLiteral("sk-proj-typed-not-saved"));

    // Removal takes two clicks: the first only brings up the step that holds the second button.
    click(item(QStringLiteral("prepareRemovalButton")));
    click(item(QStringLiteral("runCleanupButton")));
    // The state losing its key is the sign that the cleanup has run. The typed text has never been
    // saved, so it has to be cleared separately.
    ASSERT_TRUE(waitUntil([&] { return !views.state().hasAPIKey(); }));
    // The stored key is gone, and so is the typed one: the field waits empty for a new key.
    EXPECT_TRUE(field->isVisible());
    EXPECT_EQ(field->property("text").toString(), QString());
}

TEST_F(SettingsPageViewTest, TheLocalLanguageModelSaysThatItRewritesLocallyOnlyInSecureLocalMode)
{
    showSettings();
    choose(QStringLiteral("settingsTabPicker"), QStringLiteral("customize"));
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("localLLMSwitch")) != nullptr; }));
    QQuickItem *note = item(QStringLiteral("localLLMModeNote"));
    ASSERT_NE(note, nullptr) << "outside secure local mode the rewriting goes to OpenAI";
    EXPECT_EQ(note->property("text").toString(),
        QStringLiteral("Wirkt nur im sicheren lokalen Modus; sonst schreibt Dictane über OpenAI um."));

    // Changed through the state while the tab is open. The note is looked up again right away,
    // without a wait, so it has to follow the setting directly.
    views.state().setSettingsField(QStringLiteral("app"), QStringLiteral("secureLocalModeEnabled"), true);
    EXPECT_EQ(item(QStringLiteral("localLLMModeNote")), nullptr);
}

TEST_F(SettingsPageViewTest, AFailedSaveFromTheFootOfTheTabBringsTheFieldAndItsErrorIntoView)
{
    // One way a save can fail: whether a key store answers, what is typed first, and how the
    // expected message begins.
    struct Case {
        const char *what;
        bool keyStore;
        const char *typed;
        QString error;
    };
    const Case cases[] = {
        { "empty field", true, "", QStringLiteral("Bitte trage deinen OpenAI API Key ein.") },
        { "no key store", false, "sk-test-foot-0123456789",
            QStringLiteral("OpenAI API Key konnte nicht gespeichert werden. Kein Schlüsselbund antwortet.") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh fixture for each case keeps the first case's state and error out of the second.
        // The test class's own fixture stays unopened here, so its helpers, which look into that
        // one, cannot be used.
        ViewFixture fixture;
        fixture.secrets->unavailable = !c.keyStore;
        fixture.open();
        ASSERT_NE(fixture.openPopover(), nullptr);
        fixture.state().setPage(PopoverPage::settings);
        // Does what item() does, but in this case's window.
        const auto find = [&](const char *name) {
            return ViewFixture::findVisible(fixture.window()->contentItem(), QString::fromLatin1(name));
        };
        QQuickItem *field = nullptr;
        ASSERT_TRUE(
            waitUntil([&] { return (field = find("keyField")) != nullptr && field->hasActiveFocus(); }));
        // In the first case the text is empty, so nothing is typed and the save meets an empty
        // field.
        for (const char ch : std::string_view(c.typed))
            QTest::keyClick(fixture.window(), ch);
        QQuickItem *scroller = find("settingsScroller");
        QQuickItem *save = find("saveKeyButton");
        ASSERT_TRUE(scroller && save);
        // Without this the field and the button would both be in view from the start, and bringing
        // the field back would show nothing.
        ASSERT_TRUE(scroller->property("scrolls").toBool()) << "the tab is taller than the popover";
        // Down to "Speichern" at the foot of the tab, and clicked there.
        scroller->setProperty("contentY", scroller->property("contentHeight").toReal() - scroller->height());
        // Waits until the whole button lies inside the visible part, so the click cannot land
        // beside it.
        ASSERT_TRUE(waitUntil([&] {
            const qreal top = save->mapToItem(scroller, QPointF(0, 0)).y();
            return top >= 0 && top + save->height() <= scroller->height();
        }));
        // Clicked through the fixture, without the scrolling that the test class's click() does:
        // the tab has to be at its foot when the save fails.
        fixture.click(save);

        QQuickItem *error = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (error = find("saveErrorText")) != nullptr; }));
        EXPECT_TRUE(error->property("text").toString().startsWith(c.error))
            << error->property("text").toString().toStdString();
        qreal fieldTop = 0;
        qreal errorBottom = 0;
        // Both edges are measured in the scroller's visible frame, so a top of at least 0 and a
        // bottom within its height mean that the field and its error are in view together. Polled
        // because the tab may still be scrolling.
        EXPECT_TRUE(waitUntil([&] {
            fieldTop = field->mapToItem(scroller, QPointF(0, 0)).y();
            errorBottom = error->mapToItem(scroller, QPointF(0, error->height())).y();
            return fieldTop >= 0 && errorBottom <= scroller->height();
        })) << "field from "
            << fieldTop << ", error to " << errorBottom << " of " << scroller->height();
        EXPECT_TRUE(field->hasActiveFocus()) << "the key can be typed again at once";
    }
}

TEST_F(SettingsPageViewTest, TheKeyboardStaysWhereTheUserWorksAsTermsComeAndGoAndKeepsItsRing)
{
    showSettings();
    choose(QStringLiteral("settingsTabPicker"), QStringLiteral("customize"));
    QQuickItem *field = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (field = item(QStringLiteral("newTermField"))) != nullptr; }));
    QQuickWindow *window = views.window();
    // Asked anew on each use, since the focus moves throughout this test.
    const auto focused = [&] { return window->activeFocusItem(); };
    // A control without a ring item counts as showing none, so a ring that was never built fails
    // in the same way as a hidden one.
    const auto ringShows = [&](QQuickItem *control) {
        const QList<QQuickItem *> rings = ViewFixture::findAll(control, QStringLiteral("focusRing"));
        return !rings.isEmpty() && rings.first()->isVisible();
    };
    const auto terms = [&] {
        return onDisk(QStringLiteral("textImprovement")).value(QStringLiteral("customTerms")).toArray();
    };

    // "+" by keyboard: the terms are added and the keyboard goes on in the field, ringed.
    click(field);
    for (const char key : std::string_view("Alpha, Beta, Gamma"))
        QTest::keyClick(window, key);
    // The add button must be the very next stop after the field; the assertion below relies on a
    // single Tab.
    QTest::keyClick(window, Qt::Key_Tab);
    ASSERT_EQ(focused(), item(QStringLiteral("addTermButton")));
    QTest::keyClick(window, Qt::Key_Space);
    // The terms are awaited first: adding them rebuilds the chips, and the focus is worth checking
    // only after that.
    ASSERT_TRUE(waitUntil([&] { return terms().size() == 3; })) << views.settingsFile().toStdString();
    EXPECT_TRUE(waitUntil([&] { return focused() == field; }))
        << qPrintable(focused() ? focused()->objectName() : QStringLiteral("none"));
    EXPECT_TRUE(ringShows(field));

    // "×" by keyboard: the next chip's "×" takes the focus, the one before it after the last,
    // the field once none is left.
    const auto removeButtonOf = [&](const QString &term) -> QQuickItem * {
        // Finds the chip by the term it stands for, not by its position, which shifts with each
        // removal. The lookup is repeated for every step, so no pointer to a removed chip is kept.
        for (QQuickItem *chip : ViewFixture::findAll(window->contentItem(), QStringLiteral("termChip"))) {
            if (chip->property("modelData").toString() == term)
                return item(QStringLiteral("removeTermButton"), chip);
        }
        return nullptr;
    };
    QQuickItem *beta = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (beta = removeButtonOf(QStringLiteral("Beta"))) != nullptr; }));
    // Starts on the middle chip, so that there is a neighbour on both sides. The Tab reason makes
    // this count as focus by keyboard, which is what the ring is shown for.
    beta->forceActiveFocus(Qt::TabFocusReason);
    // What remains after each press of Space, and whose button then has the focus. Removing Beta
    // moves on to Gamma; Gamma is the last, so its removal goes back to Alpha; after Alpha no chip
    // is left, and the empty name stands for the field.
    const struct {
        QJsonArray left;
        QString focusedChip;
    } steps[] = {
        { { QStringLiteral("Alpha"), QStringLiteral("Gamma") }, QStringLiteral("Gamma") },
        { { QStringLiteral("Alpha") }, QStringLiteral("Alpha") },
        { {}, QString() },
    };
    for (const auto &step : steps) {
        // Space acts on whatever has the focus, so each step removes the right term only if the
        // step before left the focus where it should be.
        QTest::keyClick(window, Qt::Key_Space);
        ASSERT_TRUE(waitUntil([&] { return terms() == step.left; })) << views.settingsFile().toStdString();
        // Looked up after the terms have changed, when the chip that should have the focus is in
        // its new place.
        QQuickItem *expected = step.focusedChip.isEmpty() ? field : removeButtonOf(step.focusedChip);
        ASSERT_NE(expected, nullptr);
        EXPECT_TRUE(waitUntil([&] { return focused() == expected; }))
            << qPrintable(step.focusedChip) << " "
            << qPrintable(focused() ? focused()->objectName() : QStringLiteral("none"));
        EXPECT_TRUE(ringShows(expected));
    }

    // Space on a switch switches it and leaves the ring where it is; a click takes it away.
    QQuickItem *toggle = item(QStringLiteral("localLLMSwitch"));
    ASSERT_NE(toggle, nullptr);
    toggle->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return views.state().appSettings().localLLMEnabled; }));
    EXPECT_EQ(focused(), toggle);
    EXPECT_TRUE(ringShows(toggle));
    // Return switches it back, so both keys work on a switch, and the ring stays for either.
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !views.state().appSettings().localLLMEnabled; }));
    EXPECT_TRUE(ringShows(toggle));
    click(toggle);
    EXPECT_FALSE(ringShows(toggle));
}

namespace {

/// The caption read with a control: the nearest shown text of that wording above it.
QQuickItem *captionAbove(QQuickItem *control, const QString &wording)
{
    // Stays null when no shown text above the control has this wording; the caller asserts on
    // that.
    QQuickItem *nearest = nullptr;
    const qreal top = ViewFixture::sceneRect(control).top();
    for (QQuickItem *text : ViewFixture::shownItems(control->window()->contentItem())) {
        // "QQuickText" is the class behind QML's Text. Asking for it by name needs no private Qt
        // header.
        if (!text->inherits("QQuickText") || text->property("text").toString() != wording)
            continue;
        const qreal bottom = ViewFixture::sceneRect(text).bottom();
        // The same wording can occur more than once, as "Eigene Anweisung" does. For a control at
        // 300 and such texts ending at 120, 290 and 500, the last lies below and is left out, and
        // 290 wins as the lowest of the others. The half unit forgives rounding.
        if (bottom <= top + 0.5 && (!nearest || bottom > ViewFixture::sceneRect(nearest).bottom()))
            nearest = text;
    }
    return nearest;
}

} // namespace

TEST_F(SettingsPageViewTest, TheKeyboardBringsEachControlIntoViewWholeWithItsCaption)
{
    showSettings();
    choose(QStringLiteral("settingsTabPicker"), QStringLiteral("customize"));
    QQuickWindow *window = views.window();
    QQuickItem *scroller = item(QStringLiteral("settingsScroller"));
    ASSERT_NE(scroller, nullptr);
    // If everything fitted, each control would be in view without any scrolling, and the test
    // would show nothing.
    ASSERT_TRUE(waitUntil([&] { return scroller->property("scrolls").toBool(); }));
    // The block a control lies in, and the caption above it.
    const std::pair<const char *, const char *> captions[] = {
        { "localLLMSwitch", "Lokale KI-Workflows (Ollama)" },
        { "hotkeyModePicker", "Modus" },
        { "tonePicker", "Schreibstil" },
        { "textImproverInstruction", "Eigene Anweisung" },
        { "contextField", "Kontext" },
        { "dampfAblassenInstruction", "Eigene Anweisung" },
        { "emojiDensityPicker", "Emoji-Dichte" },
        { "summaryLengthPicker", "Länge" },
        { "summaryStylePicker", "Format" },
        { "targetLanguagePicker", "Zielsprache" },
        { "newTermField", "Firmen-Wörterbuch" },
    };
    // Walks up from the focused control to the first parent named in the table, since the focus
    // often lies on a part of a block, such as a single segment of a picker. Controls outside
    // these blocks give an empty pair and are checked without a caption.
    const auto blockOf = [&](QQuickItem *control) -> std::pair<QString, QString> {
        for (QQuickItem *block = control; block; block = block->parentItem()) {
            for (const auto &[name, caption] : captions) {
                if (block->objectName() == QLatin1String(name))
                    return { block->objectName(), QString::fromUtf8(caption) };
            }
        }
        return {};
    };

    // Both ways round the tab: each control whole in view with its ring and the margin beside
    // it, not under the header or the footer, with its caption.
    for (const Qt::KeyboardModifiers direction : { Qt::ShiftModifier, Qt::NoModifier }) {
        SCOPED_TRACE(direction == Qt::ShiftModifier ? "Shift+Tab" : "Tab");
        // Each round starts at the end it moves away from: going backwards at the foot, which for
        // a content of 1400 in a view of 600 is 800, and going forwards at the top.
        scroller->setProperty("contentY",
            direction == Qt::ShiftModifier ? scroller->property("contentHeight").toReal() - scroller->height()
                                           : 0.0);
        QStringList reached;
        // Ends as soon as all 11 blocks were reached. The limit of 80 stops a round in which the
        // focus gets stuck, and the count after the loop then reports it.
        for (int step = 0; step < 80 && reached.size() < int(std::size(captions)); ++step) {
            QTest::keyClick(window, Qt::Key_Tab, direction);
            QQuickItem *control = window->activeFocusItem();
            ASSERT_NE(control, nullptr);
            // The tab order also runs through the header and the footer, which do not scroll and
            // so have nothing to bring into view.
            if (!scroller->isAncestorOf(control))
                continue;
            const auto [block, wording] = blockOf(control);
            QQuickItem *caption = wording.isEmpty() ? nullptr : captionAbove(control, wording);
            if (!wording.isEmpty()) {
                ASSERT_NE(caption, nullptr) << qPrintable(wording);
                // A block can hold several stops, but it is counted once.
                if (!reached.contains(block))
                    reached << block;
            }
            // A text editor's box, which scrolls its text inside it.
            QQuickItem *shape = block.endsWith(QLatin1String("Instruction")) ? views.find(block) : control;
            QRectF place;
            EXPECT_TRUE(waitUntil([&] {
                // Measured again at every poll, because the tab may still be scrolling towards the
                // control. The margin of 3 leaves room for the ring; the caption has none and is
                // measured as it is.
                place = ViewFixture::sceneRect(shape, 3);
                return ViewFixture::wholeInView(shape, place)
                    && (!caption || ViewFixture::wholeInView(caption, ViewFixture::sceneRect(caption)));
            })) << qPrintable(ViewFixture::itemPath(shape))
                << " from " << place.top() << " to " << place.bottom() << ", its caption \""
                << qPrintable(wording) << "\" from " << (caption ? ViewFixture::sceneRect(caption).top() : 0)
                << " in " << ViewFixture::sceneRect(scroller).top() << " to "
                << ViewFixture::sceneRect(scroller).bottom();
        }
        EXPECT_EQ(reached.size(), int(std::size(captions))) << qPrintable(reached.join(QLatin1Char(',')));
    }

    // "+" by keyboard with the field at the foot of the view: the first chip comes above the
    // field and pushes it down; it stays in view, clear of the footer.
    QQuickItem *field = item(QStringLiteral("newTermField"));
    ASSERT_NE(field, nullptr);
    // Tabbing down from the top brings the field into view from below, so it ends up at the foot
    // of the view, where a chip added above it would push it out.
    scroller->setProperty("contentY", 0.0);
    for (int i = 0; i < 80 && window->activeFocusItem() != field; ++i)
        QTest::keyClick(window, Qt::Key_Tab);
    ASSERT_EQ(window->activeFocusItem(), field);
    for (const char key : std::string_view("Veldra"))
        QTest::keyClick(window, key);
    QTest::keyClick(window, Qt::Key_Tab);
    ASSERT_EQ(window->activeFocusItem(), item(QStringLiteral("addTermButton")));
    // Measured in the scrolled content, so scrolling does not change it; only something new laid
    // out above the field does.
    const qreal before
        = field->mapToItem(scroller->property("contentItem").value<QQuickItem *>(), QPointF(0, 0)).y();
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("termChip")) != nullptr; }));
    // Moving by more than 10 shows that the layout really made room for the chip. Checking the
    // view before that could pass on the old position.
    ASSERT_TRUE(waitUntil([&] {
        return field->mapToItem(scroller->property("contentItem").value<QQuickItem *>(), QPointF(0, 0)).y()
            > before + 10;
    })) << "the chip lies above the field";
    EXPECT_EQ(window->activeFocusItem(), field);
    // Same margin as in the rounds above. The focus has not left the field, so the tab has to
    // follow a field that moves and not just one that gains the focus.
    EXPECT_TRUE(waitUntil([&] { return ViewFixture::wholeInView(field, ViewFixture::sceneRect(field, 3)); }))
        << "field from " << ViewFixture::sceneRect(field).top() << " to "
        << ViewFixture::sceneRect(field).bottom() << " in " << ViewFixture::sceneRect(scroller).top()
        << " to " << ViewFixture::sceneRect(scroller).bottom();
}
