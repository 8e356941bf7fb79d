import QtQuick
import QtQuick.Layouts
import Dictane

// A choice among a few segments of equal width, the chosen one raised. `options` lists
// { value, label } in segment order; a click on a segment reports its value through activated()
// and the owner stores it, so the segment follows `currentValue` wherever it changes.
Rectangle {
    id: picker

    property var options: []
    property var currentValue
    signal activated(var value)

    implicitWidth: segments.implicitWidth + 4
    implicitHeight: 24
    radius: 6
    color: Theme.textAt(0.06)
    border.color: Theme.textAt(0.08)
    border.width: 0.5
    opacity: enabled ? 1 : 0.5

    RowLayout {
        id: segments

        anchors.fill: parent
        anchors.margins: 2
        spacing: 2

        Repeater {
            model: picker.options

            SubtleButton {
                id: segment

                required property var modelData
                readonly property bool chosen: modelData.value == picker.currentValue

                objectName: "segment_" + modelData.value
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 1
                horizontalPadding: 6
                text: modelData.label
                size: 11
                weight: chosen ? Font.Medium : Font.Normal
                textColor: chosen ? Theme.primary : Theme.secondary
                background: Rectangle {
                    radius: 5
                    color: segment.chosen ? Theme.controlBackground : "transparent"
                    border.color: segment.chosen ? Theme.textAt(0.12) : "transparent"
                    border.width: 0.5
                }
                onClicked: picker.activated(modelData.value)
            }
        }
    }
}
