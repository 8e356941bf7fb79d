#pragma once

#include "Features/Workflows/Model/WorkflowPhase.h"
#include "Features/Workflows/Model/WorkflowType.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

/// The four looks of the workflow page; a namespace of its own, so that QML knows them by name.
namespace LiveViewBlock {
Q_NAMESPACE
QML_ELEMENT
enum class Block { recording, processing, done, error };
Q_ENUM_NS(Block)
} // namespace LiveViewBlock

/// What the live views of a running dictation show, decided from the values they bind to: which
/// block of the workflow page, the text under its spinner, the done block's title, and the
/// overlay's status, name and hint. The views pass every value in, so that their bindings follow
/// each of them.
class LiveViewRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using Block = LiveViewBlock::Block;

    explicit LiveViewRules(QObject *parent = nullptr) : QObject(parent) {}

    /// Done and error show their block; running and idle show the recording block while the
    /// recorder records and the processing block otherwise.
    static Block block(WorkflowPhase::Kind phase, bool isRecording);
    /// Plain transcription always reads "Wird transkribiert …"; the rewriting workflows show their
    /// own running step and nothing while idle.
    static QString processingMessage(WorkflowType type, const WorkflowPhase &phase);
    /// "Eingefügt" only when the result reached the cursor.
    static QString doneTitle(bool pasted);

    /// The overlay's workflow: the one of a recording or processing status, else the active
    /// workflow's; empty for none.
    static QString overlayWorkflowType(int menuBarStatusKind, const QString &statusType, const QString &activeType);
    static QString overlayStatusText(bool processing);
    /// How to finish (by the hotkey mode, "hold" or "toggle", while recording) and that Escape
    /// cancels, which it does while processing too.
    static QString overlayHint(bool processing, const QString &hotkeyMode);

    // For QML: phases and statuses arrive as their enum values.
    Q_INVOKABLE LiveViewBlock::Block blockFor(int phaseKind, bool isRecording) const;
    Q_INVOKABLE QString processingMessageFor(const QString &type, int phaseKind, const QString &phaseText) const;
    Q_INVOKABLE QString doneTitleFor(bool pasted) const { return doneTitle(pasted); }
    Q_INVOKABLE QString overlayWorkflowTypeFor(
        int menuBarStatusKind, const QString &statusType, const QString &activeType) const
    {
        return overlayWorkflowType(menuBarStatusKind, statusType, activeType);
    }
    Q_INVOKABLE QString overlayStatusTextFor(bool processing) const { return overlayStatusText(processing); }
    Q_INVOKABLE QString overlayHintFor(bool processing, const QString &hotkeyMode) const
    {
        return overlayHint(processing, hotkeyMode);
    }
};
