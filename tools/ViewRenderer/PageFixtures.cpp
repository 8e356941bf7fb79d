/*
 * Puts the app's views into named states and renders them to pictures, in light or dark colours,
 * while it collects the warnings that come up on the way. An entry of the table describes a state
 * by steps: before runs ahead of views.open(), after follows it, and shown acts on the open,
 * active window as a user would. renderPage() runs these steps on a fresh ViewFixture, grabs the
 * window until two pictures agree and lets a held dictation end; entries with a rootView go
 * through renderView() instead, which grabs once and runs no shown step. Helpers report a state
 * that did not come with qWarning(), which reaches the caller's list through currentMessages and
 * the message handler. Both are process-wide, so pictures must be rendered one after another.
 */
#include "PageFixtures.h"

#include "TestSupport.h"
#include "ViewFixture.h"

#include "App/QmlViews.h"
#include "Core/Errors.h"
#include "Features/Settings/AccessMaintenance.h"
#include "Platform/HttpClient.h"
#include "Services/LocalTranscriptionError.h"
#include "Services/TranscriptionError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QtMath>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <optional>

namespace {

// The API key that fixtures store when the page should find one. The error text of
// main-kept-recording-key shows its beginning and its last four digits, so a change here belongs
// there too.
const QString key = QStringLiteral("sk-test-1234567890");

// Called from the after steps, so the state already names the page when renderPage() opens the
// popover.
void showPage(ViewFixture &fixture, PopoverPage page)
{
    fixture.state().setPage(page);
}

/// Waits for `condition`; when it does not come, warns that it waited in vain for `what`, so
/// that the picture fails instead of showing the page as it stood.
bool waitFor(const std::function<bool()> &condition, const QString &what)
{
    if (waitUntil(condition))
        return true;
    // Without noquote() the text would be put in quotation marks and the quotes inside it escaped,
    // which would make the collected message hard to read.
    qWarning().noquote() << QStringLiteral("waited in vain for %1").arg(what);
    return false;
}

// A dictation of `type` started from the popover and stopped after two seconds of speech. With a
// held call it waits at that call (processing); otherwise it runs to its result or error.
void dictate(ViewFixture &f, WorkflowType type, std::optional<FakeServiceCalls::Call> hold)
{
    // The hold is set before the start, so the call cannot slip through before it is in place.
    // renderPage() opens the held calls again once the picture is taken.
    if (hold)
        f.services.hold(*hold);
    f.state().startWorkflow(type, WorkflowLaunchSource::manual);
    f.microphone.last().time = 2.0;
    f.state().activeWorkflow()->stop();
    // Without a hold, the end of the running phase counts, whether it came with a result or with
    // an error. This lets workflow-error use the same helper as workflow-done.
    const bool reached = waitFor(
        [&] {
            if (hold)
                return f.services.isWaiting(*hold);
            return !f.state().activeWorkflow()->phase().isRunning();
        },
        hold ? QStringLiteral("the dictation to reach its held call")
             : QStringLiteral("the dictation to end"));
    // The step set before the held call has arrived.
    if (reached && !waitForPostedCalls())
        qWarning("the dictation's last step did not arrive");
}

// A dictation started by hotkey whose upload fails with `failure`: its recording waits on the main
// page.
void failHotkeyDictation(ViewFixture &f, WorkflowType type, std::function<QString()> failure)
{
    // The failure is a function that throws instead of returning a text. It must be in place
    // before the start, because the upload that follows stop() calls for the transcript. The wait
    // ends when the state says it holds a recording, so the card has something to show when the
    // popover opens.
    f.services.setTranscript(std::move(failure));
    f.state().startWorkflow(type, WorkflowLaunchSource::hotkeyBackground);
    f.microphone.last().time = 2.0;
    f.state().activeWorkflow()->stop();
    waitFor([&] { return f.state().hasKeptRecording(); }, QStringLiteral("the recording to be kept"));
}

/// Results of several workflows, the newest a long one.
void addHistory(ViewFixture &fixture)
{
    // The calls go from oldest to newest: the last one added is the newest entry.
    TranscriptionHistoryService &history = *fixture.state().historyService();
    history.add(QStringLiteral("Bitte schick mir bis Freitag die Zahlen für das zweite Quartal."),
        WorkflowType::transcription);
    history.add(QStringLiteral("Über das Wetter am Wochenende: Samstag sonnig 🌞, Sonntag Regen 🌧️."),
        WorkflowType::emojiText);
    history.add(QStringLiteral("Good morning, everyone. The release moves to May."), WorkflowType::translate);
    history.add(
        QStringLiteral("- Release im Mai\n- Messe im Juni\n- Zwei neue Entwickler"), WorkflowType::summarize);
    history.add(
        QStringLiteral("Sehr geehrte Frau Berger, vielen Dank für Ihre schnelle Rückmeldung zum Angebot. "
                       "Wir haben die Punkte besprochen und möchten den Termin gern auf Donnerstag "
                       "verschieben. Die überarbeiteten Unterlagen erhalten Sie bis Mittwoch. Bei Fragen "
                       "erreichen Sie mich jederzeit telefonisch oder per E-Mail. Mit freundlichen Grüßen"),
        WorkflowType::textImprover);
}

/// The history page with the results of addHistory().
void showHistory(ViewFixture &fixture)
{
    addHistory(fixture);
    showPage(fixture, PopoverPage::history);
}

/// "history.json" of 35 entries cut off after 1,500 bytes, as a crash while writing leaves it.
void writeDamagedHistory(ViewFixture &fixture)
{
    // The entries lie ten minutes apart, newest first: the last one, i = 34, is 20,400 seconds
    // old. Writing happens in a before step, so the damaged file is there when views.open() runs.
    QList<HistoryEntry> entries;
    for (int i = 0; i < 35; ++i)
        entries.append({ QUuid::createUuid(),
            QStringLiteral("Notiz %1: Rückruf bei Frau Berger wegen des Angebots.").arg(i + 1),
            WorkflowType::transcription, QDateTime::currentDateTimeUtc().addSecs(-600 * i) });
    QFile file(fixture.dataFolder() + QStringLiteral("/history.json"));
    // Comparing with 1500 checks two things at once: that the write succeeded, and that the
    // encoded list was at least 1,500 bytes long. A shorter list would leave a whole, undamaged
    // file.
    if (!file.open(QIODevice::WriteOnly)
        || file.write(TranscriptionHistoryService::encode(entries).left(1500)) != 1500)
        qWarning() << "the damaged history could not be written";
}

/// Saves that fail from now on: a folder stands where "history.json" is written.
void blockHistoryFile(ViewFixture &fixture)
{
    // Needs a saved history: QFile::remove() reports failure when there is no file, which gives
    // the warning. The folder gets a child named "occupied" because an empty folder could be
    // removed by a plain rmdir, while a filled one withstands both that and a file renamed over
    // it.
    const QString path = fixture.state().historyService()->filePath();
    if (!QFile::remove(path) || !QDir().mkpath(path + QStringLiteral("/occupied")))
        qWarning() << "history.json could not be blocked";
}

/// Keeps the pointer on the centre of `item` until `reached` holds: the item takes its place only
/// once the window has its height, and the pointer follows it there.
void pointAt(
    ViewFixture &fixture, QQuickItem *item, const std::function<bool()> &reached, const QString &what)
{
    waitFor(
        [&] {
            // The centre is worked out anew on each try, since the item may have moved since the
            // last one. The two moves, the first 2 pixels higher, make sure that the pointer
            // really moves even when it already rested on the centre; otherwise no hover event
            // need arrive.
            const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
            QTest::mouseMove(fixture.window(), centre - QPoint(0, 2));
            QTest::mouseMove(fixture.window(), centre);
            return reached();
        },
        what);
}

/// Rests the pointer on the item of that name until its tooltip shows.
void rest(ViewFixture &fixture, const QString &name)
{
    // Without the item nothing is moved. The wait looks for a visible tooltip surface in the whole
    // window, not for one tied to this item, so no other tooltip may be open when this is called.
    if (QQuickItem *item = fixture.waitForItem(name)) {
        pointAt(
            fixture, item,
            [&] {
                return ViewFixture::findVisible(
                           fixture.window()->contentItem(), QStringLiteral("toolTipSurface"))
                    != nullptr;
            },
            QStringLiteral("the tooltip of \"%1\"").arg(name));
    }
}

/// Presses Tab until the item of that name has the keyboard, as a user walks to it.
void tabTo(ViewFixture &fixture, const QString &name)
{
    // Focus is tested before each press, so an item that already has the keyboard gets no Tab and
    // keeps it. The limit of 60 presses ends the walk when the item is not in the Tab order, and
    // the warning then marks the picture.
    QQuickItem *item = fixture.waitForItem(name);
    if (!item || !fixture.waitForFrame())
        return;
    for (int i = 0; i < 60 && !item->hasActiveFocus(); ++i)
        QTest::keyClick(fixture.window(), Qt::Key_Tab);
    if (!item->hasActiveFocus())
        qWarning().noquote() << "Tab did not reach" << name;
    // Waits for one more frame, so that the focus change can be drawn before the next step.
    fixture.waitForFrame();
}

/// The first row of a list once it is laid out, and the point on it at `across` of its width.
std::optional<QPoint> firstRow(ViewFixture &fixture, const QString &listName, qreal across)
{
    // The list item can exist before its rows do, so a row's "entryText" is awaited as well. The
    // point lies 30 pixels below the list's top edge, taken to be inside the first row: in a list
    // 300 wide, an across of 0.5 gives (150, 30), then mapped to the window. If the list or the
    // rows do not come, the callers do nothing.
    QQuickItem *list = fixture.waitForItem(listName);
    if (!list || !fixture.waitForItem(QStringLiteral("entryText")) || !fixture.waitForFrame())
        return std::nullopt;
    return list->mapToScene(QPointF(list->width() * across, 30)).toPoint();
}

/// Moves the pointer over the first row of a list, so that its buttons show, and rests it on the
/// first of them.
void hover(ViewFixture &fixture, const QString &listName)
{
    const std::optional<QPoint> row = firstRow(fixture, listName, 0.5);
    if (!row)
        return;
    // Coming from 4 pixels above gives the row a real pointer movement. The row's buttons show
    // while the pointer is over it, so this must happen before rest() looks for "copyButton".
    QTest::mouseMove(fixture.window(), *row - QPoint(0, 4));
    QTest::mouseMove(fixture.window(), *row);
    rest(fixture, QStringLiteral("copyButton"));
}

/// Opens the context menu of the first row of a list with a right click, and rests the pointer
/// on `itemName` in it.
void openRowMenu(ViewFixture &fixture, const QString &listName, const QString &itemName)
{
    const std::optional<QPoint> row = firstRow(fixture, listName, 0.6);
    if (!row)
        return;
    // The pointer is moved to the row before the right click, so the row is hovered when the menu
    // opens. The menu item then counts as reached by its own "highlighted" property, not by the
    // pointer's position, because the menu may still be opening.
    QTest::mouseMove(fixture.window(), *row);
    QTest::mouseClick(fixture.window(), Qt::RightButton, {}, *row);
    if (QQuickItem *item = fixture.waitForItem(itemName)) {
        pointAt(
            fixture, item, [&] { return item->property("highlighted").toBool(); },
            QStringLiteral("\"%1\" under the pointer").arg(itemName));
    }
}

/// Clicks the segment of that value in the settings' tab picker and waits until it is chosen.
void chooseTab(ViewFixture &fixture, const QString &value)
{
    // Segments are found by a name built from the value: "customize" becomes "segment_customize".
    // Steps that look for items of a tab call this first, since those items belong to the chosen
    // tab.
    QQuickItem *segment = fixture.waitForItem(QStringLiteral("segment_") + value);
    if (!segment || !fixture.waitForFrame())
        return;
    fixture.click(segment);
    waitFor([&] { return segment->property("chosen").toBool(); },
        QStringLiteral("the tab \"%1\" to be chosen").arg(value));
}

// The access tab's sections on a file system of their own inside the fixture's data folder: the
// running copy at `running`, further copies at `others`, all relative to its home.
void placeInstall(ViewFixture &fixture, const QString &running, const QStringList &others = {})
{
    // The paths given start with a slash but are appended to root as text: "/opt/Dictane" becomes
    // root/opt/Dictane inside the data folder. QDir::filePath() would not do here, as it gives
    // back an absolute path unchanged.
    const QString root = fixture.dataFolder() + QStringLiteral("/root");
    const QString home = root + QStringLiteral("/home/anna");
    const QStringList folders = QStringList(others) << running;
    for (const QString &folder : folders) {
        // A copy is a folder with an empty bin/dictane that its owner may execute.
        QDir().mkpath(root + folder + QStringLiteral("/bin"));
        QFile executable(root + folder + QStringLiteral("/bin/dictane"));
        if (executable.open(QIODevice::WriteOnly))
            executable.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The install places and the user's data paths below lie under root as well. access-cleaned
    // runs the clean-up on such a layout, so a path added here must stay under root too, or the
    // clean-up could be pointed at folders of the real system.
    fixture.installPlaces = InstallPlaces { .runningFolder = root + running,
        .applicationsFolder = home + QStringLiteral("/Applications"),
        .systemFolder = root + QStringLiteral("/opt"),
        .autostartFolder = home + QStringLiteral("/.config/autostart"),
        .menuFolder = home + QStringLiteral("/.local/share/applications") };
    fixture.userDataPaths
        = UserDataPaths { .appSupportDirectory = home + QStringLiteral("/.local/share/Dictane"),
              .cachesDirectory = home + QStringLiteral("/.cache/Dictane"),
              .preferencesDirectory = home + QStringLiteral("/.config/Dictane"),
              .savedApplicationStateDirectory = home + QStringLiteral("/.local/state/Dictane"),
              .homeDirectory = home };
}

// Gives the object behind the access sections, or null with a warning; callers check for null. It
// takes the first child of the window's content as the sections' root, so it needs the view to be
// open and belongs in shown steps. constFirst() must not be called on an empty list.
AccessMaintenance *maintenance(ViewFixture &fixture)
{
    QQuickItem *root = fixture.window()->contentItem()->childItems().constFirst();
    auto *sections = qvariant_cast<AccessMaintenance *>(root->property("maintenance"));
    if (!sections)
        qWarning("the access sections have no \"maintenance\"");
    return sections;
}

// Width and height in logical pixels for the entries that show the access sections alone instead
// of the popover.
const QSize accessSize(340, 940);

// The store judges a model file in the background; until then a damaged one counts by its first
// bytes.
void waitUntilFoundDamaged(const QString &model)
{
    // Called in after steps, so the verdict is there before the page opens and the picture does
    // not depend on how fast the check was.
    waitFor([&] { return LocalTranscriptionService::isModelDamaged(model); },
        QStringLiteral("%1 to be found damaged").arg(model));
}

// Built on the first call and kept until the process ends, so that spans and references to its
// entries stay valid. Steps an entry leaves out are empty functions, which renderPage() skips. C++
// wants the designated initialisers in the order in which PageFixture declares its members; a new
// entry that swaps two of them does not compile.
const std::vector<PageFixture> &table()
{
    static const std::vector<PageFixture> fixtures {
        {
            .name = QStringLiteral("main-ready"),
            .before = [](ViewFixture &f) { f.storeKey(key); },
            .shown = [](ViewFixture &f) { rest(f, QStringLiteral("importButton")); },
        },
        {
            // The gear's two lines, with the paste not yet possible: beside the status, not over it.
            .name = QStringLiteral("main-settings-tooltip"),
            .before =
                [](ViewFixture &f) {
                    f.storeKey(key);
                    f.keys.available = false;
                },
            .shown = [](ViewFixture &f) { rest(f, QStringLiteral("settingsButton")); },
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
                    // Model and settings are written before views.open(), so the state starts with
                    // them. Local mode is on but the local language model is off: plain
                    // transcription has what it needs, while workflows that rework the text do
                    // not.
                    f.installModel(ViewFixture::smallModel);
                    f.writeAppSettings({ { QStringLiteral("secureLocalModeEnabled"), true },
                        { QStringLiteral("localLLMEnabled"), false } });
                },
        },
        {
            // The model picker reached by Tab: its ring.
            .name = QStringLiteral("main-local-mode-keyboard"),
            .before =
                [](ViewFixture &f) {
                    // The same state as main-local-mode; the difference is the walk by keyboard in
                    // the shown step.
                    f.installModel(ViewFixture::smallModel);
                    f.writeAppSettings({ { QStringLiteral("secureLocalModeEnabled"), true },
                        { QStringLiteral("localLLMEnabled"), false } });
                },
            .shown = [](ViewFixture &f) { tabTo(f, QStringLiteral("modelPicker")); },
        },
        {
            // Rows that cannot start say why in their own subtitle, whole.
            .name = QStringLiteral("main-local-mode-reason"),
            .before =
                [](ViewFixture &f) {
                    f.installModel(ViewFixture::smallModel);
                    f.writeAppSettings({ { QStringLiteral("secureLocalModeEnabled"), true },
                        { QStringLiteral("localLLMEnabled"), false } });
                },
            .shown = [](ViewFixture &f) { f.waitForItem(QStringLiteral("workflowRow_summarize")); },
        },
        {
            // The key, which the header names for every row, in the tooltip over the row's texts.
            .name = QStringLiteral("main-key-reason"),
            .before = [](ViewFixture &f) { f.installModel(ViewFixture::smallModel); },
            .shown = [](ViewFixture &f) { rest(f, QStringLiteral("workflowRow_textImprover")); },
        },
        {
            // Tab by Tab from the top to the "Dictane+" row: its focus ring.
            .name = QStringLiteral("main-keyboard"),
            .before = [](ViewFixture &f) { f.storeKey(key); },
            .shown =
                [](ViewFixture &f) {
                    // The row is fetched first, so that the page is there before the keys are
                    // sent. Unlike tabTo(), the number of presses is fixed: an item added to or
                    // taken out of the Tab order above this row changes where the seventh Tab
                    // lands and brings the warning. The count must then be adapted.
                    QQuickItem *row = f.waitForItem(QStringLiteral("workflowRow_textImprover"));
                    for (int i = 0; i < 7; ++i)
                        QTest::keyClick(f.window(), Qt::Key_Tab);
                    if (!row || !row->hasActiveFocus())
                        qWarning("seven Tabs did not reach the \"Dictane+\" row");
                },
        },
        {
            // A short page on a desktop of the page's own colour: the border parts them.
            .name = QStringLiteral("main-on-desktop"),
            .before = [](ViewFixture &f) { f.storeKey(key); },
            .onDesktop = true,
        },
        {
            .name = QStringLiteral("main-local-model-missing"),
            .before =
                [](ViewFixture &f) {
                    // The selected model is not installed, which is what the page reports; the
                    // after step adds a failed download on top.
                    f.storeKey(key);
                    f.writeAppSettings({ { QStringLiteral("secureLocalModeEnabled"), true },
                        { QStringLiteral("selectedLocalTranscriptionModelName"), ViewFixture::turboModel } });
                },
            .after =
                [](ViewFixture &f) {
                    // The installation must be under way before the download can fail. The wait
                    // ends when the state reports no download progress any more, so the page opens
                    // on the error and not on a progress bar.
                    f.state().installSelectedLocalModel();
                    f.download->fail(QStringLiteral("Download fehlgeschlagen: Keine Verbindung zum Server."));
                    waitFor([&] { return !f.state().localModelDownloadProgress(); },
                        QStringLiteral("the download to fail"));
                },
        },
        {
            .name = QStringLiteral("main-local-model-damaged"),
            .before =
                [](ViewFixture &f) {
                    // No installed model takes the damaged one's place, and the after step waits
                    // for the background check, so the page shows the final verdict.
                    f.installDamagedModel(ViewFixture::smallModel);
                    f.writeAppSettings({ { QStringLiteral("secureLocalModeEnabled"), true } });
                },
            .after = [](ViewFixture &) { waitUntilFoundDamaged(ViewFixture::smallModel); },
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
                    // The download is left unfinished, so the page keeps its progress bar. The
                    // wait asks for more than 0.4 instead of exactly 0.42, which spares it a
                    // comparison of floating-point numbers for equality.
                    f.download->report(0.42);
                    waitFor([&] { return f.state().localModelDownloadProgress() > 0.4; },
                        QStringLiteral("the download's progress"));
                },
        },
        {
            .name = QStringLiteral("main-key-store-locked"),
            .before =
                [](ViewFixture &f) {
                    // The key goes in first and the lock follows, so there is a key behind the
                    // lock, as on a computer whose key store has not been opened yet.
                    f.storeKey(key);
                    f.secrets->locked = true;
                },
        },
        {
            .name = QStringLiteral("main-key-store-missing"),
            .before = [](ViewFixture &f) { f.secrets->unavailable = true; },
        },
        {
            .name = QStringLiteral("main-key-store-unlock-dismissed"),
            .before =
                [](ViewFixture &f) {
                    // As in main-key-store-locked, but the unlock prompt will be dismissed when
                    // the after step asks for it.
                    f.storeKey(key);
                    f.secrets->locked = true;
                    f.secrets->dismissUnlock = true;
                },
            .after =
                [](ViewFixture &f) {
                    // The unlock's outcome arrives later than the call returns, so the step waits
                    // for the error text. Opening the page at once could show it still locked and
                    // without the error.
                    f.state().unlockKeyStore();
                    waitFor([&] { return !f.state().keyStoreUnlockError().isEmpty(); },
                        QStringLiteral("the unlock's error"));
                },
        },
        {
            .name = QStringLiteral("main-wayland"),
            .before =
                [](ViewFixture &f) {
                    f.storeKey(key);
                    f.waylandSession = true;
                },
        },
        {
            .name = QStringLiteral("main-kept-recording"),
            .before = [](ViewFixture &f) { f.storeKey(key); },
            .after =
                [](ViewFixture &f) {
                    // The timeout is thrown at the moment the transcript is asked for, so the
                    // dictation records and stops normally first and its recording is there to be
                    // kept.
                    failHotkeyDictation(f, WorkflowType::textImprover,
                        []() -> QString { throw HttpError(HttpErrorKind::timedOut); });
                },
        },
        {
            // Sent again from its notification, the upload under way: the card says so.
            .name = QStringLiteral("main-kept-recording-sending"),
            .before = [](ViewFixture &f) { f.storeKey(key); },
            .after =
                [](ViewFixture &f) {
                    failHotkeyDictation(f, WorkflowType::textImprover,
                        []() -> QString { throw HttpError(HttpErrorKind::timedOut); });
                    // The hold comes after the first failure. Set earlier, it would catch the
                    // first upload, which would then neither fail nor leave a kept recording. Now
                    // it catches the second attempt, and the picture is taken while that one
                    // waits.
                    f.services.hold(FakeServiceCalls::Call::transcription);
                    f.state().retryKeptRecordingInBackground();
                    waitFor([&] { return f.services.isWaiting(FakeServiceCalls::Call::transcription); },
                        QStringLiteral("the recording to be sent again"));
                },
        },
        {
            // A local dictation whose decoding program crashed: the recording waits all the same.
            .name = QStringLiteral("main-kept-recording-local"),
            .before =
                [](ViewFixture &f) {
                    // Local mode with an installed model lets the dictation start without a stored
                    // key.
                    f.installModel(ViewFixture::smallModel);
                    f.writeAppSettings({ { QStringLiteral("secureLocalModeEnabled"), true },
                        { QStringLiteral("localLLMEnabled"), false } });
                },
            .after =
                [](ViewFixture &f) {
                    // The error goes through the same substitute for the transcript as the online
                    // failures do, so no decoding program is run. The long path in its text shows
                    // how the card copes with a word that offers few places to wrap.
                    failHotkeyDictation(f, WorkflowType::transcription, []() -> QString {
                        throw LocalTranscriptionError::decodingFailed(QString(),
                            QStringLiteral("Das Programm zum Lesen der Audiodatei ist abgestürzt "
                                           "(/home/anna/Applications/Dictane/bin/dictane-audio-decoder). "
                                           "Bitte nochmal versuchen; hilft das nicht, Dictane neu "
                                           "installieren."));
                    });
                },
        },
        {
            .name = QStringLiteral("main-kept-recording-key"),
            .before = [](ViewFixture &f) { f.storeKey(key); },
            .after =
                [](ViewFixture &f) {
                    // The error carries the HTTP status 401, a refused key, beside the server's
                    // own words. Compared with main-kept-recording, the recording waits for a
                    // corrected key and not just for another attempt.
                    failHotkeyDictation(f, WorkflowType::transcription, []() -> QString {
                        throw TranscriptionError::apiError(
                            QStringLiteral("Incorrect API key provided: sk-test-****7890. You can find "
                                           "your API key at https://platform.openai.com/account/api-keys."),
                            401);
                    });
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
            .name = QStringLiteral("settings-no-paste"),
            .before =
                [](ViewFixture &f) {
                    f.storeKey(key);
                    f.keys.available = false;
                },
            .after = [](ViewFixture &f) { showPage(f, PopoverPage::settings); },
        },
        {
            .name = QStringLiteral("settings-access-empty"),
            .after = [](ViewFixture &f) { showPage(f, PopoverPage::settings); },
        },
        {
            .name = QStringLiteral("settings-access-no-key-store"),
            .before = [](ViewFixture &f) { f.secrets->unavailable = true; },
            .after = [](ViewFixture &f) { showPage(f, PopoverPage::settings); },
            .shown =
                [](ViewFixture &f) {
                    // Typed and saved with Enter, as the user would.
                    QQuickItem *field = f.waitForItem(QStringLiteral("keyField"));
                    // Without the field there is nothing to type into, and the key presses would
                    // go to whatever has the keyboard.
                    if (!field)
                        return;
                    // QTest sends key presses to the window, which hands them to the item with
                    // active focus; the field must have it before the first character. keyClick()
                    // takes one character at a time, hence the loop.
                    field->forceActiveFocus();
                    for (const char c : QByteArray("sk-proj-0123456789abcdef"))
                        QTest::keyClick(f.window(), c);
                    QTest::keyClick(f.window(), Qt::Key_Return);
                    // With the key store unavailable, saving with Return fails; the picture waits
                    // for the text that says so.
                    f.waitForItem(QStringLiteral("saveErrorText"));
                },
        },
        {
            .name = QStringLiteral("settings-access-key-not-stored"),
            .before =
                [](ViewFixture &f) {
                    // Locked and with a prompt that will be dismissed, the key store refuses the
                    // key which the after step tries to save.
                    f.secrets->locked = true;
                    f.secrets->dismissUnlock = true;
                },
            .after =
                [](ViewFixture &f) {
                    // Saved, and the key store's prompt dismissed, while the popover was closed.
                    f.state().storeAPIKey(QStringLiteral("sk-proj-0123456789abcdef"), &f.state(), {});
                    // The page is shown once the attempt has ended, so that it opens on the
                    // outcome and not on a save in progress.
                    waitUntil([&] { return !f.state().isStoringAPIKey(); });
                    showPage(f, PopoverPage::settings);
                },
        },
        {
            .name = QStringLiteral("settings-customize"),
            .before = [](ViewFixture &f) { f.storeKey(key); },
            .after = [](ViewFixture &f) { showPage(f, PopoverPage::settings); },
            .shown = [](ViewFixture &f) { chooseTab(f, QStringLiteral("customize")); },
        },
        {
            .name = QStringLiteral("settings-unsaved"),
            .before = [](ViewFixture &f) { f.storeKey(key); },
            .after =
                [](ViewFixture &f) {
                    // A folder in the file's place: every write of the settings fails.
                    const QString path = f.dataFolder() + QStringLiteral("/settings.json");
                    // The result of remove() is left aside, since the file need not exist yet.
                    // What counts is mkpath(), which fails if a file still stands in the way. The
                    // folder has a child for the same reason as in blockHistoryFile().
                    QFile::remove(path);
                    if (!QDir().mkpath(path + QStringLiteral("/occupied")))
                        qWarning() << "settings.json could not be blocked";
                    // Changing a setting makes the state write its file. This has to follow the
                    // blocking above, or the write would succeed and there would be no notice to
                    // show.
                    f.state().setSettingsField(
                        QStringLiteral("app"), QStringLiteral("hotkeyMode"), QStringLiteral("toggle"));
                    showPage(f, PopoverPage::settings);
                },
            .shown =
                [](ViewFixture &f) {
                    chooseTab(f, QStringLiteral("customize"));
                    f.waitForItem(QStringLiteral("settingsSaveErrorNotice"));
                },
        },
        {
            // Tab by Tab to the "Kontext" field: its ring, with its caption in view.
            .name = QStringLiteral("settings-customize-keyboard"),
            .before = [](ViewFixture &f) { f.storeKey(key); },
            .after = [](ViewFixture &f) { showPage(f, PopoverPage::settings); },
            .shown =
                [](ViewFixture &f) {
                    // The field belongs to the customize tab, so the tab is chosen before the Tab
                    // key can reach it.
                    chooseTab(f, QStringLiteral("customize"));
                    tabTo(f, QStringLiteral("contextField"));
                },
        },
        {
            .name = QStringLiteral("settings-customize-model-damaged"),
            .before =
                [](ViewFixture &f) {
                    f.storeKey(key);
                    f.installDamagedModel(ViewFixture::smallModel);
                },
            .after =
                [](ViewFixture &f) {
                    waitUntilFoundDamaged(ViewFixture::smallModel);
                    showPage(f, PopoverPage::settings);
                },
            .shown = [](ViewFixture &f) { chooseTab(f, QStringLiteral("customize")); },
        },
        {
            .name = QStringLiteral("settings-customize-terms"),
            .before =
                [](ViewFixture &f) {
                    f.storeKey(key);
                    f.installModel(ViewFixture::smallModel);
                },
            .after =
                [](ViewFixture &f) {
                    // The settings are fetched as a whole, changed in one field and set again, so
                    // the other fields keep their values.
                    TextImprovementSettings settings = f.state().textImprovementSettings();
                    settings.customTerms = { QStringLiteral("Veldra Concept"), QStringLiteral("GitHub"),
                        QStringLiteral("Kubernetes"), QStringLiteral("Quarterly Business Review"),
                        QStringLiteral("OKR"), QStringLiteral("P&L"), QStringLiteral("Lina Marquart") };
                    f.state().setTextImprovementSettings(settings);
                    showPage(f, PopoverPage::settings);
                },
            .shown =
                [](ViewFixture &f) {
                    chooseTab(f, QStringLiteral("customize"));
                    // Scrolled to the foot of the tab, where the dictionary is.
                    QQuickItem *flickable = f.waitForItem(QStringLiteral("settingsScroller"));
                    // The chips add to the height of the tab, so they and one more frame are
                    // awaited before the height is read.
                    if (!flickable || !f.waitForItem(QStringLiteral("termChips")) || !f.waitForFrame())
                        return;
                    // The greatest scroll offset is the content's height less the visible height:
                    // with 900 of content in a view of 500, contentY becomes 400 and the last line
                    // sits at the lower edge.
                    flickable->setProperty(
                        "contentY", flickable->property("contentHeight").toReal() - flickable->height());
                },
        },
        {
            // An instruction longer than its field: the field grows, then shows its scroll bar.
            .name = QStringLiteral("settings-customize-instruction"),
            .before = [](ViewFixture &f) { f.storeKey(key); },
            .after =
                [](ViewFixture &f) {
                    // Fourteen numbered lines become one instruction with line breaks between
                    // them, stored before the page opens so that the field takes its height from
                    // the full text.
                    QStringList lines;
                    for (int i = 1; i <= 14; ++i)
                        lines << QStringLiteral("Regel %1: Formuliere jeden Vorwurf als Bitte um.").arg(i);
                    f.state().setSettingsField(QStringLiteral("dampfAblassen"),
                        QStringLiteral("systemPrompt"), lines.join(QLatin1Char('\n')));
                    showPage(f, PopoverPage::settings);
                },
            .shown =
                [](ViewFixture &f) {
                    chooseTab(f, QStringLiteral("customize"));
                    QQuickItem *flickable = f.waitForItem(QStringLiteral("settingsScroller"));
                    QQuickItem *editor = f.waitForItem(QStringLiteral("dampfAblassenInstruction"));
                    if (!flickable || !editor || !f.waitForFrame())
                        return;
                    // The position is measured in the scroller's content, not in the window, so it
                    // does not depend on how far the tab is scrolled. 120 pixels stay free above
                    // the field for what introduces it. An editor at 700 gives a contentY of 580;
                    // one at 80 would give -40 and is held at 0, the top.
                    const qreal top
                        = editor
                              ->mapToItem(
                                  flickable->property("contentItem").value<QQuickItem *>(), QPointF(0, 0))
                              .y();
                    flickable->setProperty("contentY", qMax<qreal>(0, top - 120));
                },
        },
        {
            // The model picker open on the longest entry, chosen.
            .name = QStringLiteral("settings-model-picker"),
            .before =
                [](ViewFixture &f) {
                    // The turbo model is selected but not installed, so the picker has the longest
                    // entry as its current one.
                    f.storeKey(key);
                    f.writeAppSettings({ { QStringLiteral("selectedLocalTranscriptionModelName"),
                        ViewFixture::turboModel } });
                },
            .after = [](ViewFixture &f) { showPage(f, PopoverPage::settings); },
            .shown =
                [](ViewFixture &f) {
                    chooseTab(f, QStringLiteral("customize"));
                    QQuickItem *picker = f.waitForItem(QStringLiteral("localModelPicker"));
                    if (!picker || !f.waitForFrame())
                        return;
                    // The click opens the list of entries, which takes a moment; the wait for an
                    // entry keeps the picture from showing the closed picker.
                    f.click(picker);
                    f.waitForItem(QStringLiteral("pickerEntry"));
                },
        },
        {
            .name = QStringLiteral("workflow-recording"),
            .before = [](ViewFixture &f) { f.storeKey(key); },
            .after =
                [](ViewFixture &f) {
                    // The recording is started and not stopped, so the page stays in its recording
                    // phase. The last wait in renderPage() accepts a workflow that still records,
                    // because this one would not end by itself.
                    f.state().startWorkflow(WorkflowType::textImprover, WorkflowLaunchSource::manual);
                },
        },
        {
            .name = QStringLiteral("workflow-processing"),
            .before = [](ViewFixture &f) { f.storeKey(key); },
            .after =
                [](ViewFixture &f) {
                    // Holding the completion and not the transcription lets the run get past its
                    // first call: the transcript is there, and the page shows the step that
                    // improves the text.
                    dictate(f, WorkflowType::textImprover, FakeServiceCalls::Call::completion);
                },
        },
        {
            // After "Stoppen" by keyboard: the ring around the step, which keeps the keyboard.
            .name = QStringLiteral("workflow-processing-keyboard"),
            .before = [](ViewFixture &f) { f.storeKey(key); },
            .after =
                [](ViewFixture &f) {
                    dictate(f, WorkflowType::textImprover, FakeServiceCalls::Call::completion);
                },
            .shown = [](ViewFixture &f) { tabTo(f, QStringLiteral("stepText")); },
        },
        {
            .name = QStringLiteral("workflow-done"),
            .before = [](ViewFixture &f) { f.storeKey(key); },
            .after =
                [](ViewFixture &f) {
                    // Set before the dictation starts, because the run asks for the transcript
                    // soon after it is stopped. The text is long enough to wrap over several
                    // lines.
                    f.services.setTranscript(
                        QStringLiteral("Guten Morgen, das Treffen verschiebt sich auf Donnerstag "
                                       "um zehn Uhr. Bitte bringt die Zahlen des letzten Quartals "
                                       "mit, damit wir die Planung für das nächste Jahr abschließen "
                                       "können, und sagt mir Bescheid, falls euch der Termin nicht passt."));
                    // With no held call, dictate() waits for the run to end, so the popover opens
                    // on the finished page.
                    dictate(f, WorkflowType::transcription, std::nullopt);
                },
        },
        {
            .name = QStringLiteral("workflow-done-keyboard"),
            .before = [](ViewFixture &f) { f.storeKey(key); },
            .after = [](ViewFixture &f) { dictate(f, WorkflowType::transcription, std::nullopt); },
            .shown = [](ViewFixture &f) { tabTo(f, QStringLiteral("doneTitle")); },
        },
        {
            .name = QStringLiteral("workflow-done-clipboard"),
            .before =
                [](ViewFixture &f) {
                    // The key is there but pasting is not possible, so the result is left for the
                    // user to paste.
                    f.storeKey(key);
                    f.keys.available = false;
                },
            .after = [](ViewFixture &f) { dictate(f, WorkflowType::summarize, std::nullopt); },
        },
        {
            .name = QStringLiteral("workflow-error"),
            .before = [](ViewFixture &f) { f.storeKey(key); },
            .after =
                [](ViewFixture &f) {
                    // The error is thrown from inside the service call, so it takes the same way
                    // through the workflow as a real failure.
                    f.services.setTranscript([]() -> QString {
                        throw UserFacingError(
                            QStringLiteral("Die Transkription ist fehlgeschlagen: Der Server "
                                           "antwortete nicht rechtzeitig."));
                    });
                    dictate(f, WorkflowType::translate, std::nullopt);
                },
        },
        {
            .name = QStringLiteral("overlay-recording"),
            .before = [](ViewFixture &f) { f.storeKey(key); },
            .after =
                [](ViewFixture &f) {
                    // A run started by hotkey shows in the overlay and not in the popover. The
                    // entry names a rootView, so renderView() draws it, and a shown step would not
                    // be run.
                    f.state().startWorkflow(WorkflowType::emojiText, WorkflowLaunchSource::hotkeyBackground);
                },
            .rootView = QStringLiteral("RecordingOverlayView.qml"),
        },
        {
            .name = QStringLiteral("overlay-processing"),
            .before =
                [](ViewFixture &f) {
                    f.storeKey(key);
                    // In this mode the hotkey is pressed once to start and once to stop, not held
                    // down.
                    f.writeAppSettings({ { QStringLiteral("hotkeyMode"), QStringLiteral("toggle") } });
                },
            .after =
                [](ViewFixture &f) {
                    // Held at the transcription, the run's first call, so the overlay shows the
                    // step right after the recording.
                    dictate(f, WorkflowType::transcription, FakeServiceCalls::Call::transcription);
                },
            .rootView = QStringLiteral("RecordingOverlayView.qml"),
        },
        {
            // The sound input went away under the recording; the run has ended.
            .name = QStringLiteral("overlay-interrupted"),
            .before = [](ViewFixture &f) { f.storeKey(key); },
            .rootProperties = { { QStringLiteral("notice"),
                                    QStringLiteral("Die Aufnahme endete bei 0:01, weil der Audioeingang "
                                                   "weggefallen ist.") },
                { QStringLiteral("noticeWorkflowType"), QStringLiteral("transcription") } },
            .rootView = QStringLiteral("RecordingOverlayView.qml"),
        },
        {
            // With a screen reader: how a hotkey run ended, said by the card.
            .name = QStringLiteral("overlay-pasted"),
            .before = [](ViewFixture &f) { f.storeKey(key); },
            .rootProperties = { { QStringLiteral("noticeTitle"), QStringLiteral("Eingefügt") },
                { QStringLiteral("noticeSucceeded"), true },
                { QStringLiteral("noticeWorkflowType"), QStringLiteral("textImprover") } },
            .rootView = QStringLiteral("RecordingOverlayView.qml"),
        },
        {
            .name = QStringLiteral("overlay-failed"),
            .before = [](ViewFixture &f) { f.storeKey(key); },
            .rootProperties = { { QStringLiteral("noticeTitle"), QStringLiteral("Fehler") },
                { QStringLiteral("notice"),
                    QStringLiteral("Die Transkription ist fehlgeschlagen: Der Server antwortete nicht "
                                   "rechtzeitig.") },
                { QStringLiteral("noticeWorkflowType"), QStringLiteral("transcription") } },
            .rootView = QStringLiteral("RecordingOverlayView.qml"),
        },
        {
            .name = QStringLiteral("access-home"),
            .before
            = [](ViewFixture &f) { placeInstall(f, QStringLiteral("/home/anna/Applications/Dictane")); },
            .view = ViewFixture::accessSections,
            .viewSize = accessSize,
            .shown =
                [](ViewFixture &f) {
                    // Done in shown because the service belongs to the sections' own object, which
                    // is there once the view is open. The switch then shows as on.
                    if (AccessMaintenance *sections = maintenance(f))
                        sections->launchAtLoginService()->setEnabled(true);
                },
        },
        {
            .name = QStringLiteral("access-opt-removal"),
            .before =
                [](ViewFixture &f) {
                    // The running copy lies in the system folder and a second one in the home
                    // folder, so the sections have another install to name.
                    placeInstall(f, QStringLiteral("/opt/Dictane"),
                        { QStringLiteral("/home/anna/Applications/Dictane") });
                },
            .view = ViewFixture::accessSections,
            .viewSize = accessSize,
            .shown =
                [](ViewFixture &f) {
                    if (AccessMaintenance *sections = maintenance(f))
                        sections->setShowCleanupOptions(true);
                },
        },
        {
            .name = QStringLiteral("access-cleaned"),
            .before = [](ViewFixture &f) { placeInstall(f, QStringLiteral("/home/anna/Downloads/Dictane")); },
            .view = ViewFixture::accessSections,
            .viewSize = accessSize,
            .shown =
                [](ViewFixture &f) {
                    // The clean-up really runs, on the folders that placeInstall() made. Deleting
                    // local data is turned off before it starts. Its status text is read directly
                    // after the call, without a wait, so this step relies on runCleanup() being
                    // finished when it returns. If there is no status, the warning carries the
                    // error text.
                    AccessMaintenance *sections = maintenance(f);
                    if (!sections)
                        return;
                    sections->setDeleteLocalDataOnCleanup(false);
                    sections->runCleanup();
                    if (sections->cleanupStatusText().isEmpty())
                        qWarning().noquote()
                            << "the clean-up reported nothing:" << sections->cleanupErrorText();
                },
        },
        {
            .name = QStringLiteral("history-empty"),
            .after = [](ViewFixture &f) { showPage(f, PopoverPage::history); },
        },
        {
            .name = QStringLiteral("history"),
            .after = showHistory,
            .shown = [](ViewFixture &f) { hover(f, QStringLiteral("historyList")); },
        },
        {
            // Tab by Tab to the newest row: its ring whole above the list.
            .name = QStringLiteral("history-keyboard"),
            .after = showHistory,
            .shown =
                [](ViewFixture &f) {
                    // A row's text is awaited first, so the walk starts with a filled list and not
                    // with an empty one that has no row to reach.
                    if (f.waitForItem(QStringLiteral("entryText")))
                        tabTo(f, QStringLiteral("historyRow"));
                },
        },
        {
            .name = QStringLiteral("history-menu"),
            .after = showHistory,
            .shown =
                [](ViewFixture &f) {
                    openRowMenu(f, QStringLiteral("historyList"), QStringLiteral("copyMenuItem"));
                },
        },
        {
            .name = QStringLiteral("history-damaged"),
            .before = [](ViewFixture &f) { writeDamagedHistory(f); },
            .after = [](ViewFixture &f) { showPage(f, PopoverPage::history); },
            .shown = [](ViewFixture &f) { f.waitForItem(QStringLiteral("damageNotice")); },
        },
        {
            .name = QStringLiteral("history-unsaved"),
            .after =
                [](ViewFixture &f) {
                    // The order makes the state: the first results are saved and create the file,
                    // the folder then takes its place, and the add below is the first save to
                    // fail. The new entry still shows in the list, together with the notice.
                    addHistory(f);
                    blockHistoryFile(f);
                    f.state().historyService()->add(
                        QStringLiteral("Termin mit dem Steuerberater auf Dienstag verschieben."),
                        WorkflowType::transcription);
                    showPage(f, PopoverPage::history);
                },
            .shown = [](ViewFixture &f) { f.waitForItem(QStringLiteral("saveErrorNotice")); },
        },
        {
            .name = QStringLiteral("history-no-results"),
            .after = showHistory,
            .shown =
                [](ViewFixture &f) {
                    // The word is put into the field's text property in one go, not typed. None of
                    // the texts of addHistory() contains it, so the list comes out empty; a new
                    // text there must not contain it either.
                    if (QQuickItem *field = f.waitForItem(QStringLiteral("searchField")))
                        field->setProperty("text", QStringLiteral("Rechnung"));
                    f.waitForItem(QStringLiteral("noResultsState"));
                },
        },
        {
            .name = QStringLiteral("file-import"),
            .before = [](ViewFixture &f) { f.storeKey(key); },
            .after = [](ViewFixture &f) { showPage(f, PopoverPage::fileImport); },
        },
        {
            .name = QStringLiteral("file-import-loading"),
            .before = [](ViewFixture &f) { f.storeKey(key); },
            .after =
                [](ViewFixture &f) {
                    // The phase is set after importAudioFile(), since the import of a missing file
                    // ends in a phase of its own that would otherwise replace the loading step.
                    // The file's name, which the import did take in, stays on the page.
                    FileImportController &importer = *f.state().fileImportController();
                    importer.setMode(FileImportMode::summarize);
                    // A file that is not there names itself; the step shows as the import would.
                    f.state().importAudioFile(
                        QUrl::fromLocalFile(f.dataFolder() + QStringLiteral("/Quartalsbesprechung.m4a")));
                    importer.setPhase(FileImportPhase::loading(QStringLiteral("Wird zusammengefasst ...")));
                    showPage(f, PopoverPage::fileImport);
                },
        },
        {
            .name = QStringLiteral("file-import-done"),
            .before = [](ViewFixture &f) { f.storeKey(key); },
            .after =
                [](ViewFixture &f) {
                    // The finished phase is set directly, without an import, so no file name comes
                    // with it and no service is called.
                    FileImportController &importer = *f.state().fileImportController();
                    importer.setMode(FileImportMode::translate);
                    importer.setPhase(FileImportPhase::done(QStringLiteral(
                        "Good morning, everyone. Today we will go through the plan for the second quarter: "
                        "the new release in May, the trade fair in June and the hiring of two developers. "
                        "Please send me your estimates by Friday.")));
                    showPage(f, PopoverPage::fileImport);
                },
        },
        {
            .name = QStringLiteral("file-import-error"),
            .before = [](ViewFixture &f) { f.storeKey(key); },
            .after =
                [](ViewFixture &f) {
                    // The file exists but is no audio file, which the import refuses. It is closed
                    // before the import, so its content is on disk by then; fileName() still gives
                    // the path after close(). The spaces and the umlaut in the name test how the
                    // page shows such names.
                    QFile text(f.dataFolder() + QStringLiteral("/Notizen vom Kundentermin im März.txt"));
                    if (text.open(QIODevice::WriteOnly))
                        text.write("Notizen\n");
                    text.close();
                    f.state().importAudioFile(QUrl::fromLocalFile(text.fileName()));
                    showPage(f, PopoverPage::fileImport);
                },
        },
        {
            .name = QStringLiteral("file-import-local-mode"),
            .before =
                [](ViewFixture &f) {
                    f.installModel(ViewFixture::smallModel);
                    f.writeAppSettings({ { QStringLiteral("secureLocalModeEnabled"), true } });
                },
            .after = [](ViewFixture &f) { showPage(f, PopoverPage::fileImport); },
        },
    };
    return fixtures;
}

// Palettes close to what light and dark desktops give; the views take everything from them.
QPalette palette(bool dark)
{
    // One set of colours for both modes, picked by the flag, so a role cannot be set for one mode
    // and forgotten for the other.
    const QColor window = dark ? QColor(0x26, 0x26, 0x28) : QColor(0xf2, 0xf2, 0xf4);
    const QColor base = dark ? QColor(0x1e, 0x1e, 0x20) : QColor(0xff, 0xff, 0xff);
    const QColor text = dark ? QColor(0xf2, 0xf2, 0xf4) : QColor(0x1c, 0x1c, 0x1e);
    const QColor button = dark ? QColor(0x3a, 0x3a, 0x3c) : QColor(0xfa, 0xfa, 0xfa);
    // This constructor derives the remaining roles, such as the light and dark edges of a button,
    // from the two colours. The explicit roles below then replace the derived ones.
    QPalette p(button, window);
    // Active and inactive windows get the same colours, so the picture does not change with
    // whether the window has the keyboard.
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
    // Reads the Active colours back, so it must come after the loop that sets them.
    for (QPalette::ColorRole role : { QPalette::Window, QPalette::Base, QPalette::Button })
        p.setColor(QPalette::Disabled, role, p.color(QPalette::Active, role));
    p.setColor(QPalette::Disabled, QPalette::Highlight, faded);
    return p;
}

// The list that the message handler writes to. Qt takes a plain function as handler, which cannot
// carry a reference of its own, so the list is passed this way. It is null outside renderPage().
QStringList *currentMessages = nullptr;

// Takes the place of Qt's handler while a page is rendered: warnings and worse go to the current
// list and are not printed, debug and info messages are dropped. waitFor() and the other helpers
// log without a category of the program, so their warnings pass the filter.
void collectMessages(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The program's own log (a failed run of a fixture) is no warning of the views.
    if (context.category && QLatin1String(context.category).startsWith(QLatin1String("app.dictane")))
        return;
    if (type != QtDebugMsg && type != QtInfoMsg && currentMessages)
        currentMessages->append(message);
}

} // namespace

// The span points into the static table, so it stays valid as long as the process runs.
std::span<const PageFixture> pageFixtures()
{
    return table();
}

// A root view other than the popover, at its own size on a transparent window.
static QImage renderView(QQmlEngine &engine, const QString &file, AppState &state, QVariantMap properties,
    QStringList &messages, const std::function<void(QQuickWindow &, const QImage &)> &inspect)
{
    // The engine is prepared before the component is loaded, because the view's imports are
    // resolved at that point.
    prepareQmlEngine(engine);
    QQmlComponent component(&engine, qmlViewUrl(file));
    // The state goes in as a plain QObject pointer and wins over an entry of the same name in the
    // fixture's properties. The map was passed by value, so the table's own entry stays as it is.
    properties.insert(QStringLiteral("appState"), QVariant::fromValue(static_cast<QObject *>(&state)));
    // Initial properties are set before the view's bindings first run, so these see the state from
    // the start and not a null one.
    std::unique_ptr<QQuickItem> root(
        qobject_cast<QQuickItem *>(component.createWithInitialProperties(properties)));
    if (!root) {
        // A view that does not load gives a null picture and its error in the list; inspect is not
        // called.
        messages << component.errorString();
        return {};
    }
    QQuickWindow window;
    window.setColor(Qt::transparent);
    // The view's own size decides the window's, rounded up: a width of 251.3 gives 252, so no edge
    // is cut off.
    window.resize(QSize(qCeil(root->implicitWidth()), qCeil(root->implicitHeight())));
    // This sets the visual parent; the item is still owned by root, which deletes it.
    root->setParentItem(window.contentItem());
    root->setSize(window.size());
    window.show();
    QCoreApplication::processEvents();
    QImage image = window.grabWindow();
    // The inspector runs while the view is alive and in its window, so it can look into items as
    // well as at the picture.
    if (inspect)
        inspect(window, image);
    // The window was declared after root and would be destroyed first. Deleting the view here
    // takes it out of a window that still exists.
    root.reset();
    return image;
}

// The popover's picture laid on a plain desktop of white, or black when dark.
static QImage onDesktop(const QImage &popover, bool dark)
{
    // The image's size counts device pixels while the margin is in logical ones, so it is scaled
    // and rounded up: a margin of 10 at a ratio of 1.25 is 12.5, which becomes 13.
    const qreal ratio = popover.devicePixelRatio();
    const int margin = qCeil(desktopMargin * ratio);
    QImage desktop(popover.size() + QSize(2 * margin, 2 * margin), QImage::Format_ARGB32_Premultiplied);
    // From here on the painter works in logical pixels. That is why the popover is drawn at
    // desktopMargin and not at the scaled margin; the latter would shift it twice at ratios above
    // 1.
    desktop.setDevicePixelRatio(ratio);
    // A new QImage holds undefined pixels, so the whole area is filled before the popover is
    // blended over it.
    desktop.fill(dark ? Qt::black : Qt::white);
    QPainter painter(&desktop);
    painter.drawImage(QPointF(desktopMargin, desktopMargin), popover);
    return desktop;
}

// The empty braces become an empty inspector, which the other overload tests for before calling.
QImage renderPage(const PageFixture &fixture, bool dark, QStringList &messages)
{
    return renderPage(fixture, dark, messages, {});
}

// Messages are added to the list without clearing it first. A null picture means that no window or
// view came up. The inspector gets the open window and the picture as grabbed, before any desktop
// is laid around it, so positions in the window match the picture apart from the scale factor.
QImage renderPage(const PageFixture &fixture, bool dark, QStringList &messages,
    const std::function<void(QQuickWindow &, const QImage &)> &inspect)
{
    // Set before the views are made, as they take their colours from the application's palette. It
    // stays set afterwards, and the next call puts its own in place.
    QGuiApplication::setPalette(palette(dark));
    currentMessages = &messages;
    const QtMessageHandler previous = qInstallMessageHandler(collectMessages);

    QImage image;
    {
        // The engine outlives the views' window and the state it shows, so that no binding runs
        // after its singletons are gone.
        QQmlEngine engine;
        // Made anew for each picture, so keys, settings, history and held calls of one entry do
        // not reach the next. Declared after the engine, it is destroyed before it.
        ViewFixture views;
        if (fixture.before)
            fixture.before(views);
        views.open();
        if (fixture.after)
            fixture.after(views);
        if (!fixture.rootView.isEmpty()) {
            // This path passes no shown step, no desktop and no repeated grabs: an entry with a
            // rootView has to reach its state through before, after and rootProperties.
            image = renderView(
                engine, fixture.rootView, views.state(), fixture.rootProperties, messages, inspect);
        } else if (QQuickWindow *window = fixture.view.isEmpty()
                ? views.openPopover(fixture.rootProperties)
                : views.openView(engine, fixture.view, fixture.viewSize, fixture.rootProperties)) {
            // The keyboard reaches the page once its window is active: at once off screen, after
            // the window manager's answer on a display.
            window->requestActivate();
            // Key presses of the shown step would get lost in a window that is not yet active.
            waitUntil([&] { return window->isActive(); });
            QCoreApplication::processEvents();
            if (fixture.shown) {
                fixture.shown(views);
                QCoreApplication::processEvents();
                // Rows that left a list go now, as in the program's event loop, not with the engine.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            }
            // Text that wraps changes the height of the layouts around it, one polish at a time:
            // the picture is taken once the page stands still.
            // Eased changes (a switch's knob, a progress bar's fill) take their 0.2 s: the picture
            // shows where they end.
            for (int pass = 0; pass < 8; ++pass) {
                // The first grab is compared with the null image and so cannot match; a page that
                // stands still takes two passes, about 0.12 s. One that keeps moving ends after
                // eight, about half a second, with the last grab. A wait much shorter than 60 ms
                // could find two equal pictures in the middle of a slow change.
                QTest::qWait(60);
                const QImage next = window->grabWindow();
                const bool settled = next == image;
                image = next;
                if (settled)
                    break;
            }
            if (inspect)
                inspect(*window, image);
            // Laid on the desktop after the inspection, since the margin moves the popover away
            // from the window's coordinates.
            if (fixture.onDesktop && !image.isNull())
                image = onDesktop(image, dark);
        }
        // A held dictation runs to its end before the fixture goes.
        views.services.open(FakeServiceCalls::Call::transcription);
        // Both calls are opened whatever the entry held, so the run can get through the ones that
        // remain. This happens while views still exists, because the run uses its services.
        views.services.open(FakeServiceCalls::Call::completion);
        // A workflow that is absent, finished or still recording needs no further wait. Without
        // the last case, the recording entries would wait in vain and add a warning to their
        // pictures.
        waitFor(
            [&] {
                Workflow *workflow = views.state().activeWorkflow();
                return !workflow || !workflow->phase().isRunning() || workflow->isRecording();
            },
            QStringLiteral("the held dictation to end"));
    }

    // Put back after the inner block, so warnings from closing the views and the engine are still
    // collected. The handler goes before the pointer is cleared, and the caller's list may end its
    // life once this function has returned.
    qInstallMessageHandler(previous);
    currentMessages = nullptr;
    return image;
}

// Must be called before the QGuiApplication is made: Qt reads the platform and the scale factor
// from the environment at that moment, and later changes have no effect. The graphics API likewise
// has to be set before the first QQuickWindow. A scale of 2 turns a view 340 wide into a picture
// of 680 pixels.
void prepareOffscreenRendering(qreal scale)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", QByteArray::number(scale));
    // The software renderer draws on the processor, so the pictures need no graphics card and do
    // not vary with its driver.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}
