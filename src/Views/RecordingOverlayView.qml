import QtQuick
import Dictane

// The floating card shown while a dictation records or is processed: a status row with a pulsing
// dot, the workflow's name and its hotkey, a level meter of 48 bars, and how to finish. Its own
// fixed colours, white on a near-black blue, whatever the desktop's appearance.
Rectangle {
    id: root

    required property AppState appState
    // Set by the controller when the run has ended: when the recording ended by itself, why, in
    // place of the live view; with a screen reader, how the run ended ("Eingefügt", "Fehler" and
    // why). The title stands in place of the status, and the workflow it was for is named, which
    // the status no longer does.
    property string noticeTitle: ""
    property string notice: ""
    property string noticeWorkflowType: ""
    property bool noticeSucceeded: false
    readonly property bool ended: notice !== "" || noticeTitle !== ""
    // Set by the controller while the card waits to say how the run ended: it stays as it was,
    // processing the run of noticeWorkflowType.
    property bool awaitingOutcome: false

    readonly property color teal: Qt.rgba(0.086, 0.718, 0.682, 1)
    readonly property color blue: Qt.rgba(0.298, 0.553, 0.965, 1)
    readonly property color ink: Qt.rgba(0.039, 0.086, 0.149, 1)
    readonly property color recordingRed: Qt.rgba(0.95, 0.3, 0.3, 1)

    readonly property bool processing: awaitingOutcome
        || appState.menuBarStatusKind === MenuBarStatus.Kind.processing
    readonly property string workflowType: ended || awaitingOutcome ? noticeWorkflowType
        : LiveViewRules.overlayWorkflowTypeFor(appState.menuBarStatusKind, appState.menuBarStatusWorkflowType,
            appState.activeWorkflow ? appState.activeWorkflow.type : "")
    readonly property WorkflowInfo workflowInfo: workflowType === "" ? null : WorkflowCatalog.named(workflowType)

    // The status row as one line: the window's title, for window lists.
    readonly property string statusLine: [statusText.text, workflowName.text]
        .concat(workflowInfo ? [workflowInfo.hotkeyLabel] : []).join(" · ")
    // What a screen reader says of the card: its status and workflow, then the hint or notice.
    readonly property string spokenLine: statusText.text + ", " + workflowName.text

    readonly property string said: spokenLine + "\n" + hintText.text

    // A notification, which Orca speaks as it shows, wherever the focus is: the card takes none.
    // It is said as it comes and whenever what it says changes (recording, processing, the end).
    Accessible.role: Accessible.Notification
    Accessible.name: spokenLine
    Accessible.description: hintText.text
    onSaidChanged: ScreenReader.announce(root)
    Component.onCompleted: ScreenReader.announce(root)

    implicitWidth: content.implicitWidth + 2 * 34
    implicitHeight: content.implicitHeight + 2 * 24
    radius: 22
    color: Qt.rgba(ink.r, ink.g, ink.b, 0.94)
    border.width: 1
    border.color: Qt.rgba(1, 1, 1, 0.09)

    Binding {
        target: root.Window.window
        when: root.Window.window !== null
        property: "title"
        value: root.statusLine
    }

    Column {
        id: content

        anchors.centerIn: parent
        spacing: 14

        Row {
            objectName: "statusRow"
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 8

            Rectangle {
                id: dot
                objectName: "statusDot"
                anchors.verticalCenter: parent.verticalCenter
                width: 9
                height: 9
                radius: 4.5
                color: root.ended ? (root.noticeSucceeded ? root.teal : root.recordingRed)
                    : root.processing ? root.blue : root.recordingRed
                SequentialAnimation on opacity {
                    loops: Animation.Infinite
                    // Nothing is recorded any more: the dot stands still, fully lit.
                    running: root.visible && !root.ended
                    onRunningChanged: {
                        if (!running)
                            dot.opacity = 1;
                    }
                    NumberAnimation {
                        from: 1
                        to: 0.35
                        duration: 700
                        easing.type: Easing.InOutQuad
                    }
                    NumberAnimation {
                        from: 0.35
                        to: 1
                        duration: 700
                        easing.type: Easing.InOutQuad
                    }
                }
            }
            Text {
                id: statusText
                objectName: "statusText"
                anchors.verticalCenter: parent.verticalCenter
                text: root.noticeTitle !== "" ? root.noticeTitle
                    : root.ended ? "Aufnahme unterbrochen" : LiveViewRules.overlayStatusTextFor(root.processing)
                font: Theme.font(13, Font.DemiBold)
                color: "white"
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "·"
                font: Theme.font(13, Font.Normal)
                // The faintest white that still reads 4.5:1 on the card over a light desktop.
                color: Qt.rgba(1, 1, 1, 0.5)
            }
            Text {
                id: workflowName
                objectName: "workflowName"
                anchors.verticalCenter: parent.verticalCenter
                // Read here so that a new custom name shows at once.
                text: {
                    root.appState.textImprovementSettings;
                    root.appState.dampfAblassenSettings;
                    root.appState.emojiTextSettings;
                    root.appState.summarizeSettings;
                    root.appState.translateSettings;
                    return root.workflowType === "" ? "Dictane" : root.appState.displayName(root.workflowType);
                }
                font: Theme.font(13, Font.Medium)
                color: root.teal
            }
            Rectangle {
                objectName: "hotkeyBadge"
                anchors.verticalCenter: parent.verticalCenter
                visible: root.workflowInfo !== null
                width: badgeText.implicitWidth + 12
                height: badgeText.implicitHeight + 4
                radius: 5
                color: Qt.rgba(1, 1, 1, 0.08)

                Text {
                    id: badgeText
                    objectName: "hotkeyLabel"
                    anchors.centerIn: parent
                    text: root.workflowInfo ? root.workflowInfo.hotkeyLabel : ""
                    font.family: "monospace"
                    font.pointSize: Theme.points(11)
                    font.weight: Font.DemiBold
                    color: Qt.rgba(1, 1, 1, 0.55)
                }
            }
        }

        Row {
            objectName: "overlayBars"
            anchors.horizontalCenter: parent.horizontalCenter
            height: waveform.rowHeight
            spacing: waveform.barSpacing
            opacity: root.processing || root.ended ? 0.45 : 1.0

            WaveformModel {
                id: waveform
                objectName: "overlayWaveform"
                style: WaveformStyle.Style.overlay
                audioLevel: root.appState.activeWorkflow ? root.appState.activeWorkflow.audioLevel : 0
                running: root.visible
                onRunningChanged: {
                    // Each showing starts from the flat line.
                    if (!running)
                        reset();
                }
            }

            Repeater {
                model: waveform

                Rectangle {
                    required property real barHeight
                    required property real barOpacity
                    required property color barColor

                    anchors.verticalCenter: parent.verticalCenter
                    width: waveform.barWidth
                    height: barHeight
                    radius: width / 2
                    color: barColor
                    opacity: barOpacity
                }
            }
        }

        Text {
            id: hintText

            objectName: "hintText"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: text !== ""
            // A notice of one sentence stays on one line; a longer one wraps rather than widening
            // the card past the screen's middle.
            width: root.ended ? Math.min(implicitWidth, 460) : implicitWidth
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.ended ? root.notice
                : LiveViewRules.overlayHintFor(root.processing, root.appState.appSettings.hotkeyMode)
            font: Theme.font(11.5, Font.Medium)
            color: Qt.rgba(1, 1, 1, root.ended ? 0.85 : 0.5)
        }
    }
}
