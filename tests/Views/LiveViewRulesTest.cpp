/*
 * Pins the rules that decide what the live view and its overlay show for a given workflow state:
 * the block, the progress message, the closing title, the overlay's workflow type and its texts.
 * Most tests walk a table of inputs with the expected result. A scoped trace ties a failure to its
 * row, and the non-fatal EXPECT checks let the remaining rows still run.
 */
#include "App/MenuBarStatus.h"
#include "Views/LiveViewRules.h"

#include <gtest/gtest.h>

namespace {

using Block = LiveViewRules::Block;
using Kind = WorkflowPhase::Kind;

// A finished phase outranks the recorder: done with recording true still gives the done block, and
// error behaves alike. Only for running and idle does the recorder decide, so idle without a
// recording counts as processing.
TEST(LiveViewRules, ThePhaseAndTheRecorderChooseTheBlock)
{
    struct Case {
        Kind phase;
        bool recording;
        Block block;
    };
    const Case cases[] = {
        { Kind::running, true, Block::recording },
        { Kind::idle, true, Block::recording },
        { Kind::running, false, Block::processing },
        { Kind::idle, false, Block::processing },
        { Kind::done, false, Block::done },
        { Kind::done, true, Block::done },
        { Kind::error, false, Block::error },
        { Kind::error, true, Block::error },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.phase) << " recording " << c.recording);
        EXPECT_EQ(LiveViewRules::block(c.phase, c.recording), c.block);
    }
}

// Both transcription types get one fixed message whatever the phase says, even when idle. Other
// types pass the phase's own text through unchanged: textImprover keeps its three full stops,
// where transcription shows the single character "…".
TEST(LiveViewRules, TranscriptionReadsOneFixedStepAndRewritesTheirOwn)
{
    struct Case {
        WorkflowType type;
        WorkflowPhase phase;
        const char *message;
    };
    const Case cases[] = {
        { WorkflowType::transcription, WorkflowPhase::running("Wird transkribiert ..."), "Wird transkribiert …" },
        { WorkflowType::localTranscription, WorkflowPhase::running("Wird lokal transkribiert ..."),
            "Wird transkribiert …" },
        { WorkflowType::transcription, WorkflowPhase::idle(), "Wird transkribiert …" },
        { WorkflowType::textImprover, WorkflowPhase::running("Wird transkribiert ..."), "Wird transkribiert ..." },
        { WorkflowType::textImprover, WorkflowPhase::running("Text wird verbessert ..."), "Text wird verbessert ..." },
        { WorkflowType::translate, WorkflowPhase::idle(), "" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(LiveViewRules::processingMessage(c.type, c.phase), QString::fromUtf8(c.message));
        // The instance method takes the type's raw value, the kind as an int and the text
        // separately; it must agree with the static function for every row.
        LiveViewRules rules;
        EXPECT_EQ(rules.processingMessageFor(rawValue(c.type), int(c.phase.kind()), c.phase.text()),
            QString::fromUtf8(c.message));
    }
}

TEST(LiveViewRules, DoneTitleSaysWhereTheTextWent)
{
    EXPECT_EQ(LiveViewRules::doneTitle(true), QStringLiteral("Eingefügt"));
    EXPECT_EQ(LiveViewRules::doneTitle(false), QStringLiteral("In der Zwischenablage"));
}

// Recording and processing take the status's type, so "summarize" wins over an active "translate".
// Success and error take the active type instead: error with none active gives an empty string and
// does not fall back to "summarize".
TEST(LiveViewRules, OverlayFollowsTheStatusThenTheActiveWorkflow)
{
    using S = MenuBarStatus::Kind;
    struct Case {
        S status;
        const char *statusType;
        const char *activeType;
        const char *shown;
    };
    const Case cases[] = {
        { S::recording, "summarize", "translate", "summarize" },
        { S::processing, "emojiText", "", "emojiText" },
        { S::success, "summarize", "translate", "translate" },
        { S::error, "summarize", "", "" },
        { S::idle, "", "", "" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(LiveViewRules::overlayWorkflowType(int(c.status), QString::fromUtf8(c.statusType),
                      QString::fromUtf8(c.activeType)),
            QString::fromUtf8(c.shown));
    }
}

// The hotkey mode matters only while recording, where it names the gesture that ends it; during
// processing both modes share one hint.
TEST(LiveViewRules, OverlayTextsFollowProcessingAndTheHotkeyMode)
{
    struct Case {
        bool processing;
        const char *mode;
        const char *status;
        const char *hint;
    };
    const Case cases[] = {
        // Escape cancels the processing too, so its hint stays.
        { true, "hold", "Wird verarbeitet …", "Der Text wird gleich eingefügt · Esc = Abbrechen" },
        { true, "toggle", "Wird verarbeitet …", "Der Text wird gleich eingefügt · Esc = Abbrechen" },
        { false, "hold", "Aufnahme läuft", "Loslassen = Fertig · Esc = Abbrechen" },
        { false, "toggle", "Aufnahme läuft", "Kürzel erneut drücken = Fertig · Esc = Abbrechen" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hint);
        EXPECT_EQ(LiveViewRules::overlayStatusText(c.processing), QString::fromUtf8(c.status));
        EXPECT_EQ(LiveViewRules::overlayHint(c.processing, QString::fromUtf8(c.mode)), QString::fromUtf8(c.hint));
    }
}

} // namespace
