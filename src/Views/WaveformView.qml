import QtQuick
import Dictane

// The popover's live level meter: 40 thin bars that scroll from right to left while recording.
// When the recording ends the bars sink back to the resting row over 0.4 s.
Item {
    id: view

    required property real audioLevel
    required property bool isRecording
    property color accentColor: Theme.primary

    implicitWidth: bars.implicitWidth
    implicitHeight: waveform.rowHeight

    WaveformModel {
        id: waveform
        objectName: "waveformModel"
        style: WaveformStyle.Style.popover
        audioLevel: view.audioLevel
        running: view.isRecording && view.visible
    }

    onIsRecordingChanged: {
        if (!isRecording)
            waveform.reset();
    }

    Row {
        id: bars
        anchors.centerIn: parent
        height: waveform.rowHeight
        spacing: waveform.barSpacing

        Repeater {
            model: waveform

            Rectangle {
                required property real barHeight
                required property real barOpacity

                anchors.verticalCenter: parent.verticalCenter
                width: waveform.barWidth
                height: barHeight
                radius: width / 2
                color: view.accentColor
                opacity: barOpacity

                // Ticks jump; only the sinking back after the recording is animated.
                Behavior on height {
                    enabled: !waveform.running
                    NumberAnimation {
                        duration: 400
                        easing.type: Easing.OutQuad
                    }
                }
                Behavior on opacity {
                    enabled: !waveform.running
                    NumberAnimation {
                        duration: 400
                        easing.type: Easing.OutQuad
                    }
                }
            }
        }
    }
}
