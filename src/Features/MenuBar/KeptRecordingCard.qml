import QtQuick
import QtQuick.Layouts
import Dictane

// A dictation whose transcription failed and whose recording waits for another try, on the main
// page: the workflow, why it failed, and the ways on: send it again (when the key was the reason,
// once a key is stored; until then the way to the settings) or drop it.
Rectangle {
    id: card

    required property string workflowName
    required property string reason
    // The key was refused or missing and no key has been stored since.
    required property bool waitsForKey

    signal retry
    signal discard
    signal openSettings

    implicitHeight: layout.implicitHeight + 20
    radius: 10
    color: Theme.namedAt("orange", 0.08)
    border.color: Theme.namedAt("orange", 0.12)
    border.width: 0.5

    RowLayout {
        id: layout

        anchors.fill: parent
        anchors.margins: 10
        spacing: 10

        SymbolIcon {
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 18
            Layout.preferredHeight: 18
            symbol: "exclamationmark.triangle.fill"
            size: 12
            color: Theme.orange
        }
        ColumnLayout {
            Layout.alignment: Qt.AlignTop
            Layout.fillWidth: true
            spacing: 3

            Text {
                objectName: "keptRecordingTitle"
                Layout.fillWidth: true
                text: card.workflowName + ": Aufnahme nicht transkribiert"
                font: Theme.font(11.5, Font.DemiBold)
                color: Theme.primary
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "keptRecordingReason"
                Layout.fillWidth: true
                text: card.reason
                font: Theme.font(10.5, Font.Normal)
                color: Theme.secondary
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "keptRecordingKeyHint"
                Layout.fillWidth: true
                visible: card.waitsForKey
                text: "Sobald ein API Key gespeichert ist, kannst du die Aufnahme nochmal senden."
                font: Theme.font(10.5, Font.Normal)
                color: Theme.secondary
                wrapMode: Text.Wrap
            }
            Row {
                Layout.topMargin: 5
                spacing: 8

                RoundedButton {
                    objectName: "keptRecordingRetryButton"
                    text: card.waitsForKey ? "Einstellungen öffnen" : "Nochmal versuchen"
                    onClicked: card.waitsForKey ? card.openSettings() : card.retry()
                }
                RoundedButton {
                    objectName: "keptRecordingDiscardButton"
                    text: "Verwerfen"
                    onClicked: card.discard()
                }
            }
        }
    }
}
