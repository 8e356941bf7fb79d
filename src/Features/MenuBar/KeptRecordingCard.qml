import QtQuick
import QtQuick.Layouts
import Dictane

// A dictation whose transcription failed and whose recording waits for another try, on the main
// page: the workflow, why it failed, and the ways on: send it again (when the key was the reason,
// once a key is stored; until then the way to the settings) or drop it. While it is being sent
// again the card says so, without the ways on: its outcome decides whether it stays.
HintBanner {
    id: card

    required property string workflowName
    required property string reason
    // The key was refused or missing and no key has been stored since.
    required property bool waitsForKey
    required property bool beingSent
    // A key is stored: the one that was refused.
    property bool keyStored

    signal retry
    signal discard
    signal openSettings

    symbol: card.beingSent ? "network" : "exclamationmark.triangle.fill"
    title: card.workflowName + ": Aufnahme nicht transkribiert"
    // An address in the service's message is read whole, as paths are.
    detail: card.beingSent ? "Wird nochmal gesendet ..." : TextWrap.keepPathsWhole(card.reason)
    buttonText: ""
    titleText.objectName: "keptRecordingTitle"
    detailText.objectName: "keptRecordingReason"

    PageText {
        objectName: "keptRecordingKeyHint"
        width: parent.width
        visible: card.waitsForKey && !card.beingSent
        text: MenuBarTexts.keptRecordingKeyHint(card.keyStored)
        font: Theme.font(10.5, Font.Normal)
        color: Theme.secondary
        wrapMode: Text.Wrap
    }
    // A little apart from the texts above.
    Item {
        visible: !card.beingSent
        width: 1
        height: 2
    }
    Row {
        visible: !card.beingSent
        spacing: 8

        RoundedButton {
            objectName: "keptRecordingRetryButton"
            text: card.waitsForKey ? "Einstellungen öffnen" : "Nochmal versuchen"
            onClicked: card.waitsForKey ? card.openSettings() : card.retry()
        }
        RoundedButton {
            objectName: "keptRecordingDiscardButton"
            text: "Verwerfen"
            // The card goes with its recording. A screen reader hears so, and the keyboard goes
            // on at the control that takes the card's place, before the card hides.
            onClicked: {
                ScreenReader.say("Aufnahme verworfen", card);
                if (activeFocus) {
                    const next = nextItemInFocusChain(true);
                    if (next)
                        next.forceActiveFocus(Qt.TabFocusReason);
                }
                card.discard();
            }
        }
    }
}
