/*
 * Runs pastes against a fake clipboard, keyboard, modifier state and window system on a clock
 * moved by hand, so a chain of 855 ms takes no real time and gives exact figures. pasteAtCursor()
 * puts the text on the clipboard and, if keys may be sent, makes a first attempt at once. An
 * attempt pastes when no modifier is held and the right window is in front; otherwise the next one
 * follows after a delay from a fixed table, until the table ends. The tests set up the fakes,
 * start a chain, let runChain() play it out and read what the fakes recorded.
 */
#include "Services/PasteService.h"
#include "Fakes/FakeClipboard.h"
#include "Fakes/FakeKeyInjector.h"
#include "Fakes/FakeModifierState.h"
#include "Fakes/FakeWindowSystem.h"
#include "Fakes/ManualScheduler.h"
#include "Services/AccessibilityPermissionService.h"

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;

namespace {

// Three programs are open from the start. The one called own has the process id that the fake
// reports as this program's, so the service must not paste into it. The fakes are declared before
// the service and therefore outlive it.
class PasteServiceTest : public ::testing::Test {
protected:
    PasteServiceTest()
    {
        editor = windows.open(10, 777, QStringLiteral("Editor"));
        terminal = windows.open(20, 888, QStringLiteral("Terminal"));
        own = windows.open(30, FakeWindowSystem::ownPid, QStringLiteral("Dictane"));
        service = std::make_unique<PasteService>(clipboard, keys, modifiers, windows, permission, scheduler);
        keys.onPaste = [this] {
            pasteTimes.push_back(scheduler.now());
            // Notes the window in front at the moment of the paste, since that is where the keys
            // would go; 0 stands for none.
            pastedInto.push_back(windows.front ? windows.front->windowId : 0);
        };
    }

    // Takes the target through the service itself, as a real run would. The window stays in front
    // afterwards, so a test that wants another one there sets windows.front after this call. It
    // must not be given this program's own window: that is not captured, and the failed EXPECT
    // would not stop the empty optional from being read.
    PasteTarget targetOf(const ApplicationWindow &window)
    {
        windows.front = window;
        auto target = service->captureCurrentFrontmostApp();
        EXPECT_TRUE(target.has_value());
        return *target;
    }

    /// Runs the chain to its end and returns the waits between its attempts.
    std::vector<std::chrono::milliseconds> runChain()
    {
        std::vector<std::chrono::milliseconds> waits;
        // Moves the clock exactly to the next task, so each wait is recorded by itself. The loop
        // ends when nothing is scheduled any more, so it relies on every chain giving up in the
        // end.
        while (auto next = scheduler.timeToNext()) {
            waits.push_back(*next);
            scheduler.advance(*next);
        }
        return waits;
    }

    FakeClipboard clipboard;
    FakeKeyInjector keys;
    FakeModifierState modifiers;
    FakeWindowSystem windows;
    AccessibilityPermissionService permission { keys };
    ManualScheduler scheduler;
    // Held by pointer so that a test can destroy the service while a chain is still waiting.
    std::unique_ptr<PasteService> service;
    ApplicationWindow editor, terminal, own;
    std::vector<std::chrono::milliseconds> pasteTimes;
    std::vector<quint64> pastedInto;
};

TEST_F(PasteServiceTest, PastesAtOnceWhenTheTargetIsInFrontAndNoModifierIsHeld)
{
    PasteTarget target = targetOf(editor);
    service->pasteAtCursor(QStringLiteral("Hallo Welt"), target, false);

    EXPECT_EQ(clipboard.writes, QStringList { QStringLiteral("Hallo Welt") });
    // A time of 0 ms and an empty schedule show that the paste happened within the call, without a
    // wait.
    EXPECT_EQ(pasteTimes, std::vector { 0ms });
    EXPECT_EQ(scheduler.pendingCount(), 0);
}

TEST_F(PasteServiceTest, WaitsForReleasedModifiersWithTheRetryDelays)
{
    PasteTarget target = targetOf(editor);
    for (Qt::KeyboardModifier key :
        { Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier, Qt::MetaModifier }) {
        pasteTimes.clear();
        modifiers.held = key;
        service->pasteAtCursor(QStringLiteral("Text"), target, false);
        // With delays of 15 ms, attempts have been made up to 90 ms and the next is due at 105 ms.
        scheduler.advance(100ms);
        EXPECT_TRUE(pasteTimes.empty()) << key;
        modifiers.held = {};
        const auto releasedAt = scheduler.now();
        runChain();
        ASSERT_EQ(pasteTimes.size(), 1u) << key;
        // The chain does not notice the release itself, only its next attempt does. That comes at
        // most one delay later, here 5 ms after the release.
        EXPECT_LE(pasteTimes[0] - releasedAt, 15ms) << key;
    }
}

TEST_F(PasteServiceTest, AChainWaitsAtMostTheTableOfDelays)
{
    // The target never comes to the front: every attempt activates it and waits again.
    windows.activationWorks = false;
    PasteTarget target = targetOf(editor);
    windows.front = terminal;
    service->pasteAtCursor(QStringLiteral("Text"), target, false);

    // The whole table: 25 x 15 + 8 x 25 + 7 x 40 = 375 + 200 + 280 = 855 ms.
    std::vector<std::chrono::milliseconds> expected(25, 15ms);
    expected.insert(expected.end(), 8, 25ms);
    expected.insert(expected.end(), 7, 40ms);
    EXPECT_EQ(runChain(), expected);
    EXPECT_EQ(scheduler.now(), 855ms);
    // Forty waits lie between 41 attempts, the first of which is made at once. Each attempt asks
    // for the activation again, the last one included.
    EXPECT_EQ(windows.activations.size(), 41u);
    EXPECT_TRUE(pasteTimes.empty()) << "a paste went to a program that was not the target";
}

TEST_F(PasteServiceTest, AModifierHeldToTheLastAttemptGivesUpInsteadOfPasting)
{
    // Control+V with Alt still held would be Control+Alt+V, a different shortcut.
    PasteTarget target = targetOf(editor);
    modifiers.held = Qt::AltModifier;
    service->pasteAtCursor(QStringLiteral("Text"), target, false);
    runChain();
    EXPECT_EQ(scheduler.now(), 855ms);
    EXPECT_TRUE(pasteTimes.empty());
    // The text was written once and is still on the clipboard, where the user can paste it by
    // hand.
    EXPECT_EQ(clipboard.writes, QStringList { QStringLiteral("Text") });
}

TEST_F(PasteServiceTest, ReleasedJustBeforeTheLastAttemptStillPastes)
{
    PasteTarget target = targetOf(editor);
    modifiers.held = Qt::ControlModifier;
    service->pasteAtCursor(QStringLiteral("Text"), target, false);
    // The last wait runs from 815 to 855 ms. Released at 850 ms, the key is up in time for the
    // attempt at 855 ms.
    scheduler.advance(850ms);
    modifiers.held = {};
    runChain();
    EXPECT_EQ(pasteTimes, std::vector { 855ms });
}

TEST_F(PasteServiceTest, ActivatesTheTargetAndPastesOnceItIsInFront)
{
    PasteTarget target = targetOf(editor);
    windows.front = terminal;
    windows.activationDelay = 3;
    service->pasteAtCursor(QStringLiteral("Text"), target, false);
    // The activation has only been asked for, and the terminal is still in front; pasting now
    // would send the text there.
    EXPECT_TRUE(pasteTimes.empty());
    runChain();
    EXPECT_EQ(pastedInto, std::vector<quint64> { editor.windowId });
    EXPECT_FALSE(windows.activations.empty());
    EXPECT_EQ(windows.activations.front(), editor.windowId);
}

// A target that has quit is treated like no target at all. The text then goes to whichever other
// program is in front, but not into this one.
TEST_F(PasteServiceTest, WithoutAUsableTargetPastesIntoTheOtherProgramInFront)
{
    struct Case {
        const char *name;
        bool withTarget;
        std::optional<ApplicationWindow> front;
        std::optional<ApplicationWindow> frontLater;
        std::vector<quint64> expectedPastes;
    };
    const std::vector<Case> cases {
        { "no target, another program in front", false, terminal, std::nullopt, { terminal.windowId } },
        { "no target, this program in front", false, own, std::nullopt, {} },
        { "no target, nothing in front", false, std::nullopt, std::nullopt, {} },
        { "no target, another program comes to the front", false, own, terminal, { terminal.windowId } },
        { "target quit, another program in front", true, terminal, std::nullopt, { terminal.windowId } },
        { "target quit, this program in front", true, own, std::nullopt, {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pastedInto.clear();
        std::optional<PasteTarget> target;
        if (c.withTarget) {
            // Captured while its window is open and closed afterwards, so the service gets a
            // target whose window no longer exists.
            ApplicationWindow gone = windows.open(99, 999, QStringLiteral("Gone"));
            target = targetOf(gone);
            windows.close(gone.windowId);
        }
        // Comes after targetOf(), which puts its own window in front.
        windows.front = c.front;
        service->pasteAtCursor(QStringLiteral("Text"), target, false);
        // The change comes in the middle of the chain: without a target, too, the attempts go on
        // while this program is in front.
        if (c.frontLater) {
            scheduler.advance(200ms);
            windows.front = c.frontLater;
        }
        runChain();
        EXPECT_EQ(pastedInto, c.expectedPastes);
    }
}

TEST_F(PasteServiceTest, WithoutPermissionTheTextOnlyStaysOnTheClipboard)
{
    keys.available = false;
    std::vector<bool> answers;
    int messages = 0;
    QObject::connect(
        service.get(), &PasteService::permissionChecked, [&](bool trusted) { answers.push_back(trusted); });
    QObject::connect(&permission, &AccessibilityPermissionService::permissionMessage,
        [&](const QString &, const QString &message) {
            ++messages;
            EXPECT_EQ(message, keys.reason);
        });
    // Capturing a target works without the permission; only sending the keys needs it.
    PasteTarget target = targetOf(editor);

    service->pasteAtCursor(QStringLiteral("eins"), target, false);
    service->pasteAtCursor(QStringLiteral("zwei"), target, false);
    runChain();

    // Both pastes report their own answer through permissionChecked, while the message follows the
    // permission service's rule of once per run.
    EXPECT_EQ(answers, (std::vector { false, false }));
    EXPECT_EQ(messages, 1) << "the message is shown once per run";
    EXPECT_EQ(clipboard.writes, (QStringList { QStringLiteral("eins"), QStringLiteral("zwei") }));
    EXPECT_EQ(keys.pastes, 0);
}

TEST_F(PasteServiceTest, WhereTheKeysReachRememberedTargetsOnlyAPasteWithoutOneStaysOnTheClipboard)
{
    // A Wayland session: the keys reach the X11 programs, and only those are remembered.
    keys.untargetedReason = QStringLiteral("Nur X11-Programme bekommen Tasten.");
    std::vector<bool> answers;
    QStringList told;
    QObject::connect(
        service.get(), &PasteService::permissionChecked, [&](bool trusted) { answers.push_back(trusted); });
    QObject::connect(
        service.get(), &PasteService::leftOnClipboard, [&](const QString &title, const QString &message) {
            told.append(title + QStringLiteral(": ") + message);
        });
    struct Case {
        const char *name;
        bool withTarget;
        std::optional<ApplicationWindow> front;
        std::vector<quint64> expectedPastes;
        /// Whether the window manager brings the target to the front when asked.
        bool activationWorks = true;
    };
    const Case cases[] = {
        { "target in front", true, editor, { editor.windowId } },
        { "target behind another program", true, terminal, { editor.windowId } },
        { "no target, another program in front", false, terminal, {} },
        { "no target, nothing in front", false, std::nullopt, {} },
        // Said again each time: the icon shows no error, as the run has not failed.
        { "no target again", false, terminal, {} },
        // The user clicked into a Wayland program while the text was made; it keeps the focus.
        { "target behind a Wayland program", true, std::nullopt, {}, false },
        { "target behind an X11 program that keeps the focus", true, terminal, {}, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The signals stay connected for all rows, so what the previous row recorded has to go
        // first.
        pastedInto.clear();
        told.clear();
        answers.clear();
        std::optional<PasteTarget> target;
        if (c.withTarget)
            target = targetOf(editor);
        windows.front = c.front;
        windows.activationWorks = c.activationWorks;
        // Stays empty until the callback runs. An empty optional equals neither true nor false, so
        // the comparison below also fails if the callback is not called.
        std::optional<bool> pasted;
        service->pasteAtCursor(QStringLiteral("Text"), target, false, [&](bool sent) { pasted = sent; });
        runChain();

        EXPECT_EQ(pastedInto, c.expectedPastes);
        EXPECT_EQ(pasted, !c.expectedPastes.empty());
        EXPECT_EQ(answers, std::vector { true }) << "a refused permission would show the error mark";
        EXPECT_EQ(clipboard.writes.last(), QStringLiteral("Text"));
        // Each row ends in one of two ways: the keys were sent and nothing is said, or the text
        // stays on the clipboard and exactly one message says why.
        const QStringList expectedTold = !c.expectedPastes.empty()
            ? QStringList()
            : QStringList { QStringLiteral("Einfügen nicht möglich: ") + keys.untargetedReason };
        EXPECT_EQ(told, expectedTold);
    }
}

TEST_F(PasteServiceTest, ClosesTheShownPopoverBeforeThePermissionCheckAndThePaste)
{
    std::vector<QString> order;
    QObject::connect(
        service.get(), &PasteService::dismissPopover, [&] { order.push_back(QStringLiteral("dismiss")); });
    QObject::connect(service.get(), &PasteService::permissionChecked,
        [&](bool) { order.push_back(QStringLiteral("checked")); });
    // Takes the place of the fixture's recorder, so pasteTimes and pastedInto stay empty in this
    // test.
    keys.onPaste = [&] { order.push_back(QStringLiteral("paste")); };
    PasteTarget target = targetOf(editor);

    service->pasteAtCursor(QStringLiteral("Text"), target, true);
    // All three steps happen within the call, as the target is in front and no modifier is held,
    // so the chain need not be run.
    EXPECT_EQ(order, (std::vector<QString> { "dismiss", "checked", "paste" }));

    order.clear();
    service->pasteAtCursor(QStringLiteral("Text"), target, false);
    EXPECT_EQ(order, (std::vector<QString> { "checked", "paste" }));
}

TEST_F(PasteServiceTest, AnEmptyTextNeitherTouchesTheClipboardNorPastes)
{
    int emitted = 0;
    QObject::connect(service.get(), &PasteService::permissionChecked, [&](bool) { ++emitted; });
    QObject::connect(service.get(), &PasteService::dismissPopover, [&] { ++emitted; });
    PasteTarget target = targetOf(editor);

    // The popover is reported as shown, yet not even dismissPopover is sent: an empty text ends
    // the call before its first signal.
    service->pasteAtCursor(QString(), target, true);
    service->copyToPasteboard(QString());
    service->writeSensitiveTextToPasteboard(QString());
    runChain();

    EXPECT_TRUE(clipboard.writes.isEmpty());
    EXPECT_EQ(keys.pastes, 0);
    EXPECT_EQ(emitted, 0);
}

TEST_F(PasteServiceTest, APendingChainEndsWithItsService)
{
    PasteTarget target = targetOf(editor);
    modifiers.held = Qt::ControlModifier;
    service->pasteAtCursor(QStringLiteral("Text"), target, false);
    // The next attempt is still waiting in the scheduler, which outlives the service. When its
    // time comes it must not reach into the destroyed object.
    service.reset();
    // With the key released, a chain that had survived would paste, so the count of 0 below means
    // something.
    modifiers.held = {};
    runChain();
    EXPECT_EQ(keys.pastes, 0);
}

TEST_F(PasteServiceTest, TwoChainsRunOnTheirOwn)
{
    PasteTarget target = targetOf(editor);
    modifiers.held = Qt::ShiftModifier;
    service->pasteAtCursor(QStringLiteral("eins"), target, false);
    // The first chain has tried up to 45 ms and is due again at 60 ms. The second starts at 50 ms,
    // finds Shift held and is due at 65 ms. Both find the key released and paste; a shared chain
    // would paste only once.
    scheduler.advance(50ms);
    service->pasteAtCursor(QStringLiteral("zwei"), target, false);
    modifiers.held = {};
    runChain();
    EXPECT_EQ(keys.pastes, 2);
}

TEST_F(PasteServiceTest, CapturesTheProgramInFrontUnlessItIsThisOne)
{
    windows.front.reset();
    EXPECT_FALSE(service->captureCurrentFrontmostApp());

    windows.front = own;
    EXPECT_FALSE(service->captureCurrentFrontmostApp());

    windows.front = editor;
    auto target = service->captureCurrentFrontmostApp();
    ASSERT_TRUE(target);
    EXPECT_EQ(target->bundleIdentifier, QStringLiteral("Editor"));
    EXPECT_EQ(target->processIdentifier, 777);
    EXPECT_EQ(target->application.windowId, editor.windowId);

    // A window opened without a program name is still captured: the name stays empty and the
    // process id identifies the program.
    windows.front = windows.open(40, 555);
    target = service->captureCurrentFrontmostApp();
    ASSERT_TRUE(target);
    EXPECT_FALSE(target->bundleIdentifier);
    EXPECT_EQ(target->processIdentifier, 555);
}

TEST_F(PasteServiceTest, ATargetWithoutProcessIdIsRecognisedByItsWindow)
{
    // Both windows report process id 0. Compared by that alone, the other window would pass for
    // the target and get the text at once; the window id keeps them apart, so window 50 is brought
    // to the front first.
    ApplicationWindow anonymous = windows.open(50, 0, QStringLiteral("Old"));
    ApplicationWindow otherAnonymous = windows.open(51, 0);
    PasteTarget target = targetOf(anonymous);
    windows.front = otherAnonymous;
    service->pasteAtCursor(QStringLiteral("Text"), target, false);
    runChain();
    EXPECT_EQ(pastedInto, std::vector<quint64> { anonymous.windowId });
}

} // namespace
