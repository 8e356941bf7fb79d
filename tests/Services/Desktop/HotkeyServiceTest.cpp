/*
 * Plays key input through a fake grabber and compares the events that the hotkey service delivers.
 * feed() turns each input into a grabber signal, the service decides what it means, and its
 * onHotkeyEvent callback appends the result to events. A combination stays held in the service
 * from one feed() to the next, so tests with several cases have to end the hold and clear the list
 * between them. Escape has rules of its own: its grab comes and goes with a run and with open
 * dialogs.
 */
#include "Services/HotkeyService.h"
#include "Fakes/FakeHotkeyGrabber.h"
#include "Fakes/HotkeyEventPrinter.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <variant>
#include <vector>

namespace {

using enum WorkflowType;

struct Press {
    quint32 id;
};
struct Release {
    quint32 id;
};
struct Modifiers {
    Qt::KeyboardModifiers held;
};
struct EscapeInOwnWindow { };
using Input = std::variant<Press, Release, Modifiers, EscapeInOwnWindow>;

constexpr Qt::KeyboardModifiers controlAlt = Qt::ControlModifier | Qt::AltModifier;

// grabber stands before service, which is built from it, so it is ready first and destroyed last.
class HotkeyServiceTest : public ::testing::Test {
protected:
    // Not part of the constructor, so that a test can first mark keys as taken, or leave the
    // service unstarted.
    void start()
    {
        service.onHotkeyEvent = [this](const HotkeyEvent &event) { events.push_back(event); };
        service.start();
    }
    void feed(const std::vector<Input> &inputs)
    {
        for (const Input &input : inputs) {
            if (auto *press = std::get_if<Press>(&input))
                emit grabber.pressed(press->id);
            else if (auto *release = std::get_if<Release>(&input))
                emit grabber.released(release->id);
            else if (auto *modifiers = std::get_if<Modifiers>(&input))
                emit grabber.modifiersChanged(modifiers->held);
            else
                emit grabber.escapePressedInOwnWindow();
            // Lets queued work run before the next input is sent, so the events come in the order
            // of the inputs.
            QCoreApplication::processEvents();
        }
    }

    FakeHotkeyGrabber grabber;
    HotkeyService service { grabber };
    std::vector<HotkeyEvent> events;
};

TEST_F(HotkeyServiceTest, GrabsTheSevenControlAltLettersUnderTheirIds)
{
    start();
    const std::map<quint32, Qt::Key> expected { { 1, Qt::Key_T }, { 2, Qt::Key_R }, { 3, Qt::Key_C },
        { 4, Qt::Key_E }, { 5, Qt::Key_S }, { 6, Qt::Key_U }, { 7, Qt::Key_L } };
    // Equal sizes together with the lookups below rule out a grab too many. A missing id would
    // make at() throw.
    ASSERT_EQ(grabber.grabs.size(), expected.size());
    for (const auto &[id, key] : expected) {
        EXPECT_EQ(grabber.grabs.at(id).first, key) << id;
        EXPECT_EQ(grabber.grabs.at(id).second, controlAlt) << id;
    }
    // The ids join the two tables: id 3 is the letter C above and dampfAblassen here.
    const std::vector<std::pair<quint32, WorkflowType>> types { { 1, transcription }, { 2, textImprover },
        { 3, dampfAblassen }, { 4, emojiText }, { 5, summarize }, { 6, translate },
        { 7, localTranscription } };
    for (const auto &[id, type] : types) {
        events.clear();
        feed({ Press { id }, Release { id } });
        EXPECT_EQ(events, (std::vector { HotkeyEvent::down(type), HotkeyEvent::up(type) })) << id;
    }
}

// One combination is held at a time, and each down gets at most one up. With Press 1, Press 2,
// Release 2, Release 1, the second combination is ignored both ways and only 1 gives down and up.
// Losing Control or Alt ends the hold as well: in the row with Escape in an own window no release
// comes, and the lost Control alone brings the up.
TEST_F(HotkeyServiceTest, HeldCombinationStateMachine)
{
    const auto down = HotkeyEvent::down(transcription);
    const auto up = HotkeyEvent::up(transcription);
    const auto cancel = HotkeyEvent::cancel();
    struct Case {
        const char *name;
        std::vector<Input> inputs;
        std::vector<HotkeyEvent> expected;
    };
    const std::vector<Case> cases {
        { "press and release", { Press { 1 }, Release { 1 } }, { down, up } },
        { "second combination while one is held", { Press { 1 }, Press { 2 }, Release { 2 }, Release { 1 } },
            { down, up } },
        { "Alt released before the letter", { Press { 1 }, Modifiers { Qt::ControlModifier }, Release { 1 } },
            { down, up } },
        { "both modifiers released", { Press { 1 }, Modifiers {}, Release { 1 } }, { down, up } },
        { "Shift pressed and released meanwhile",
            { Press { 1 }, Modifiers { controlAlt | Qt::ShiftModifier }, Modifiers { controlAlt },
                Release { 1 } },
            { down, up } },
        { "release and modifier change with nothing held", { Release { 1 }, Modifiers {}, Release { 2 } },
            {} },
        { "release of another combination", { Press { 1 }, Release { 2 } }, { down } },
        { "repeated press of the held combination", { Press { 1 }, Press { 1 }, Press { 1 }, Release { 1 } },
            { down, up } },
        { "global Escape keeps the held combination",
            { Press { 1 }, Press { HotkeyService::escapeId }, Release { HotkeyService::escapeId },
                Release { 1 } },
            { down, cancel, up } },
        { "Escape in an own window keeps the held combination",
            { Press { 1 }, EscapeInOwnWindow {}, Modifiers { Qt::AltModifier } }, { down, cancel, up } },
        { "an id never registered", { Press { 42 }, Release { 42 } }, {} },
        { "a new press after the release", { Press { 1 }, Release { 1 }, Press { 2 }, Release { 2 } },
            { down, up, HotkeyEvent::down(textImprover), HotkeyEvent::up(textImprover) } },
    };
    start();
    for (const Case &c : cases) {
        // Also drops the up that the reset after the previous case may have caused, as it does
        // after "release of another combination", where 1 is still held at the end.
        events.clear();
        feed(c.inputs);
        EXPECT_EQ(events, c.expected) << c.name;
        // Leave nothing held for the next case.
        feed({ Modifiers {} });
    }
}

TEST_F(HotkeyServiceTest, ACombinationAnotherProgramHoldsStaysSilent)
{
    // Set before start(), because that is when the letters are grabbed.
    grabber.taken = { Qt::Key_C };
    start();
    EXPECT_FALSE(service.isRegistered(dampfAblassen));
    EXPECT_TRUE(service.isRegistered(emojiText));
    // Id 3 is sent although its grab failed, so the service itself has to drop it.
    feed({ Press { 3 }, Release { 3 }, Press { 4 }, Release { 4 } });
    EXPECT_EQ(events, (std::vector { HotkeyEvent::down(emojiText), HotkeyEvent::up(emojiText) }));
}

TEST_F(HotkeyServiceTest, EscapeIsGrabbedOnlyWhileActive)
{
    start();
    EXPECT_EQ(grabber.grabs.count(HotkeyService::escapeId), 0u);

    service.setEscapeHotKeyActive(true);
    // A second grab under the same id would leave the map looking the same; only the number of
    // calls gives it away.
    const int callsAfterFirst = grabber.grabCalls;
    service.setEscapeHotKeyActive(true);
    EXPECT_EQ(grabber.grabCalls, callsAfterFirst) << "a second activation grabs again";
    ASSERT_EQ(grabber.grabs.count(HotkeyService::escapeId), 1u);
    EXPECT_EQ(grabber.grabs.at(HotkeyService::escapeId).first, Qt::Key_Escape);
    EXPECT_EQ(grabber.grabs.at(HotkeyService::escapeId).second, Qt::NoModifier);

    service.setEscapeHotKeyActive(false);
    EXPECT_EQ(grabber.grabs.count(HotkeyService::escapeId), 0u);
}

TEST_F(HotkeyServiceTest, AFailedEscapeGrabIsTriedAgainOnTheNextActivation)
{
    start();
    grabber.taken = { Qt::Key_Escape };
    service.setEscapeHotKeyActive(true);
    EXPECT_EQ(grabber.grabs.count(HotkeyService::escapeId), 0u);
    // Ends the run, so the activation below belongs to the next run and is no repeat within this
    // one.
    service.setEscapeHotKeyActive(false);

    grabber.taken.clear();
    service.setEscapeHotKeyActive(true);
    EXPECT_EQ(grabber.grabs.count(HotkeyService::escapeId), 1u);
}

// Escape is grabbed while a run is active and no dialog is open. Dialogs are counted: with two of
// them the count goes 1, 2, 1, 0, and Escape comes back only at 0. A close without a dialog must
// not take the count below 0, or the next opening would only bring it back to 0 and Escape would
// stay grabbed, where the last row expects false.
TEST_F(HotkeyServiceTest, EscapeIsLeftToAnOpenDialogOfAnotherProgram)
{
    enum Step { runStarts, runEnds, dialogOpens, dialogCloses };
    // grabbed needs one value for each step, as the loop reads both lists with the same index.
    struct Case {
        const char *name;
        std::vector<Step> steps;
        /// Whether Escape is grabbed after each step.
        std::vector<bool> grabbed;
    };
    const Case cases[] = {
        { "a dialog during a run", { runStarts, dialogOpens, dialogCloses, runEnds },
            { true, false, true, false } },
        { "a run started while a dialog shows", { dialogOpens, runStarts, dialogCloses, runEnds },
            { false, false, true, false } },
        { "the run ends before the dialog closes", { runStarts, dialogOpens, runEnds, dialogCloses },
            { true, false, false, false } },
        { "two dialogs", { runStarts, dialogOpens, dialogOpens, dialogCloses, dialogCloses },
            { true, false, false, false, true } },
        { "a close of no dialog", { runStarts, dialogCloses, dialogOpens }, { true, true, false } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        grabber.grabs.clear();
        // A new service for each case starts without a run or an open dialog. It is not started,
        // which shows that the Escape grab does not depend on start(). The map is cleared first,
        // as a case can end with Escape still grabbed.
        HotkeyService hotkeys(grabber);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            switch (c.steps[i]) {
            case runStarts:
                hotkeys.setEscapeHotKeyActive(true);
                break;
            case runEnds:
                hotkeys.setEscapeHotKeyActive(false);
                break;
            case dialogOpens:
                hotkeys.holdEscapeForDialog();
                break;
            case dialogCloses:
                hotkeys.releaseEscapeForDialog();
                break;
            }
            EXPECT_EQ(grabber.grabs.count(HotkeyService::escapeId), c.grabbed[i] ? 1u : 0u)
                << "after step " << i;
        }
    }
}

TEST_F(HotkeyServiceTest, NothingIsGrabbedOrDeliveredBeforeStart)
{
    // The callback is set although start() is not called, so the silence cannot come from a
    // missing receiver.
    service.onHotkeyEvent = [this](const HotkeyEvent &event) { events.push_back(event); };
    feed({ Press { 1 }, EscapeInOwnWindow {} });
    EXPECT_TRUE(grabber.grabs.empty());
    EXPECT_TRUE(events.empty());
}

} // namespace
