/*
 * Picks the block and the German texts that the live views show, from nothing but the values
 * passed in. The static functions hold the decisions; the variants for QML turn plain numbers and
 * strings into the enum types and hand them on. No state is kept, so the calls need no order.
 */
#include "Views/LiveViewRules.h"

#include "App/MenuBarStatus.h"

LiveViewRules::Block LiveViewRules::block(WorkflowPhase::Kind phase, bool isRecording)
{
    switch (phase) {
    case WorkflowPhase::Kind::done:
        return Block::done;
    case WorkflowPhase::Kind::error:
        return Block::error;
    case WorkflowPhase::Kind::running:
    case WorkflowPhase::Kind::idle:
        break;
    }
    // Only running and idle get here. The recorder decides between them, so an idle phase without
    // a recording gives the processing block.
    return isRecording ? Block::recording : Block::processing;
}

QString LiveViewRules::processingMessage(WorkflowType type, const WorkflowPhase &phase)
{
    // The on-device step text ("Wird lokal transkribiert ...") is the workflow's log detail;
    // both transcription types read the same here.
    if (type == WorkflowType::transcription || type == WorkflowType::localTranscription)
        return QStringLiteral("Wird transkribiert …");
    // Done and error phases give an empty text too, whatever text they carry.
    return phase.isRunning() ? phase.text() : QString();
}

QString LiveViewRules::doneTitle(bool pasted)
{
    return pasted ? QStringLiteral("Eingefügt") : QStringLiteral("In der Zwischenablage");
}

QString LiveViewRules::overlayWorkflowType(
    int menuBarStatusKind, const QString &statusType, const QString &activeType)
{
    const auto kind = static_cast<MenuBarStatus::Kind>(menuBarStatusKind);
    // Only these two kinds take the type from the status; for every other kind the status type
    // passed in is ignored.
    if (kind == MenuBarStatus::Kind::recording || kind == MenuBarStatus::Kind::processing)
        return statusType;
    return activeType;
}

QString LiveViewRules::overlayStatusText(bool processing)
{
    return processing ? QStringLiteral("Wird verarbeitet …") : QStringLiteral("Aufnahme läuft");
}

QString LiveViewRules::overlayHint(bool processing, const QString &hotkeyMode)
{
    // Escape cancels for as long as the overlay shows, processing included.
    if (processing)
        return QStringLiteral("Der Text wird gleich eingefügt · Esc = Abbrechen");
    // Reached only while recording. Any mode other than toggle gets the hint to let go of the key.
    if (hotkeyModeFromRaw(hotkeyMode) == HotkeyMode::toggle)
        return QStringLiteral("Kürzel erneut drücken = Fertig · Esc = Abbrechen");
    return QStringLiteral("Loslassen = Fertig · Esc = Abbrechen");
}

// A number that matches no phase passes through the switch and is treated like running or idle.
LiveViewBlock::Block LiveViewRules::blockFor(int phaseKind, bool isRecording) const
{
    return block(static_cast<WorkflowPhase::Kind>(phaseKind), isRecording);
}

QString LiveViewRules::processingMessageFor(const QString &type, int phaseKind, const QString &phaseText) const
{
    const auto workflowType = workflowTypeFromRaw(type);
    // A type that cannot be read gives an empty text, even while a phase is running.
    if (!workflowType)
        return {};
    const auto kind = static_cast<WorkflowPhase::Kind>(phaseKind);
    // Rebuilds the phase from its two parts, as QML passes them separately. Any number other than
    // running, done or error becomes idle and its text is dropped. For a rewriting workflow, only
    // the text of a running phase comes back out of the call below.
    const WorkflowPhase phase = kind == WorkflowPhase::Kind::running ? WorkflowPhase::running(phaseText)
        : kind == WorkflowPhase::Kind::done                          ? WorkflowPhase::done(phaseText)
        : kind == WorkflowPhase::Kind::error                         ? WorkflowPhase::error(phaseText)
                                                                     : WorkflowPhase::idle();
    return processingMessage(*workflowType, phase);
}
