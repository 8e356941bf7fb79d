import QtQuick
import Dictane
import QtQuick.Layouts

// The live state of the running dictation on the workflow page: recording with the level meter
// and the stop button, processing with the current step, the result, or the error with a retry.
// Everything shown comes from the workflow object and the application state.
Item {
    id: view

    required property AppState appState
    required property QtObject workflow

    readonly property int block: LiveViewRules.blockFor(workflow.phaseKind, workflow.isRecording)
    // What the block that shows is for: the stop button while recording, the step while the
    // text is made, the result once it is done, the retry after an error. Each block names it as
    // it comes. The step and the result are texts the keyboard can reach, so that after "Stoppen"
    // the keyboard stays in the view (not on the page's root, nor next at "Zurück", which gives
    // the dictation up) and a screen reader says where it is.
    property Item mainControl: null

    implicitWidth: 308
    implicitHeight: blockLoader.implicitHeight + 16

    Loader {
        id: blockLoader

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        // Each showing of a block starts afresh: a new recording starts from a flat meter.
        // The keyboard that pressed a block's control stays on the page: on the next block's
        // control where it has one (the stop button gives way to the retry after an error).
        onLoaded: {
            const focused = view.Window.activeFocusItem;
            let inside = false;
            for (let p = focused; p && !inside; p = p.parent)
                inside = p === view;
            if (inside && view.mainControl)
                view.mainControl.forceActiveFocus(Qt.TabFocusReason);
        }
        sourceComponent: {
            switch (view.block) {
            case LiveViewBlock.Block.recording:
                return recordingBlock;
            case LiveViewBlock.Block.done:
                return doneBlock;
            case LiveViewBlock.Block.error:
                return errorBlock;
            }
            return processingBlock;
        }
    }

    Component {
        id: recordingBlock

        ColumnLayout {
            objectName: "recordingBlock"
            spacing: 16
            Component.onCompleted: view.mainControl = stopButton

            Item {
                implicitHeight: 20
            }
            WaveformView {
                objectName: "waveform"
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredHeight: 44
                Layout.leftMargin: 24
                Layout.rightMargin: 24
                audioLevel: view.workflow.audioLevel
                isRecording: true
                accentColor: Theme.primary
            }
            SubtleButton {
                id: stopButton

                objectName: "stopButton"
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 44
                implicitHeight: 44
                labelOpacity: 1
                focusRadius: width / 2 + 3
                Accessible.name: "Stoppen"
                onClicked: view.workflow.stop()

                contentItem: Item {
                    Rectangle {
                        anchors.fill: parent
                        radius: width / 2
                        color: "transparent"
                        border.width: 1.5
                        border.color: Theme.textAt(0.2)
                    }
                    Rectangle {
                        anchors.centerIn: parent
                        width: 14
                        height: 14
                        radius: 3
                        color: Theme.textAt(0.7)
                    }
                }
            }
            PageText {
                live: true
                saidWhenItComes: true
                Layout.alignment: Qt.AlignHCenter
                text: "Ich höre zu … Klicke zum Stoppen."
                font: Theme.font(11, Font.Normal)
                color: Theme.tertiary
            }
            Item {
                implicitHeight: 8
            }
        }
    }

    Component {
        id: processingBlock

        ColumnLayout {
            objectName: "processingBlock"
            spacing: 12
            Component.onCompleted: view.mainControl = stepText

            Item {
                implicitHeight: 24
            }
            Spinner {
                objectName: "spinner"
                Layout.alignment: Qt.AlignHCenter
                size: 18
                color: Theme.secondary
                running: true
            }
            PageText {
                id: stepText

                objectName: "stepText"
                activeFocusOnTab: true
                live: true
                saidWhenItComes: true
                Layout.fillWidth: true
                visible: text !== ""
                text: LiveViewRules.processingMessageFor(view.workflow.type, view.workflow.phaseKind,
                    view.workflow.phaseText)
                font: Theme.font(11.5, Font.Normal)
                color: Theme.secondary
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap

                TextFocusRing {
                    text: stepText
                }
            }
            Item {
                implicitHeight: 24
            }
        }
    }

    Component {
        id: doneBlock

        ColumnLayout {
            objectName: "doneBlock"
            spacing: 12
            Component.onCompleted: view.mainControl = doneTitle

            Item {
                implicitHeight: 20
            }
            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 44
                implicitHeight: 44
                radius: 22
                color: Theme.namedAt("green", 0.1)

                SymbolIcon {
                    anchors.centerIn: parent
                    symbol: "checkmark.circle.fill"
                    size: 24
                    color: Theme.green
                }
            }
            PageText {
                id: doneTitle

                objectName: "doneTitle"
                activeFocusOnTab: true
                live: true
                saidWhenItComes: true
                Layout.alignment: Qt.AlignHCenter
                // While Control+V is on its way too: the popover closes for the paste, and says
                // the result as it closes.
                text: LiveViewRules.doneTitleFor(view.appState.activeResultPasted
                    || view.appState.activeResultBeingPasted)
                font: Theme.font(14, Font.DemiBold)
                color: Theme.primary

                TextFocusRing {
                    text: doneTitle
                }
            }
            PageText {
                objectName: "resultText"
                Layout.fillWidth: true
                Layout.leftMargin: 8
                Layout.rightMargin: 8
                text: view.workflow.phaseText
                font: Theme.font(11, Font.Normal)
                color: Theme.secondary
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
            }
            Item {
                implicitHeight: 12
            }
        }
    }

    Component {
        id: errorBlock

        ColumnLayout {
            objectName: "errorBlock"
            spacing: 10
            Component.onCompleted: view.mainControl = retryButton

            Item {
                implicitHeight: 16
            }
            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 40
                implicitHeight: 40
                radius: 20
                color: Theme.namedAt("orange", 0.1)

                SymbolIcon {
                    anchors.centerIn: parent
                    symbol: "exclamationmark.triangle.fill"
                    size: 18
                    color: Theme.orange
                }
            }
            PageText {
                objectName: "errorMessage"
                live: true
                saidWhenItComes: true
                Layout.fillWidth: true
                Layout.leftMargin: 8
                Layout.rightMargin: 8
                // A service's message may name a web address: read whole, as paths are.
                text: TextWrap.keepPathsWhole(view.workflow.phaseText)
                font: Theme.font(11.5, Font.Normal)
                color: Theme.secondary
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            RoundedButton {
                id: retryButton

                objectName: "retryButton"
                Layout.fillWidth: true
                soft: true
                text: "Nochmal versuchen"
                verticalPadding: 8
                onClicked: view.appState.retryActiveWorkflow()
            }
            Item {
                implicitHeight: 4
            }
        }
    }
}
