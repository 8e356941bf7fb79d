import QtQuick
import QtQuick.Layouts
import Dictane

// A segmented choice: equal segments on a faint track, the chosen one raised on the control
// background. `options` lists `{ value, label }`; a click reports its value through `activated`,
// and the owner writes it back to `currentValue`.
Rectangle {
    id: picker

    property var options: []
    property var currentValue
    signal activated(var value)

    implicitHeight: 24
    radius: 6
    color: Theme.textAt(0.06)
    opacity: enabled ? 1 : 0.5

    RowLayout {
        anchors.fill: parent
        anchors.margins: 2
        spacing: 2

        Repeater {
            model: picker.options

            SubtleButton {
                id: segment

                required property var modelData
                readonly property bool chosen: modelData.value === picker.currentValue

                objectName: "segment_" + modelData.value
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 1
                text: modelData.label
                size: 11
                weight: chosen ? Font.DemiBold : Font.Normal
                textColor: chosen ? Theme.primary : Theme.secondary
                checkable: false
                onClicked: picker.activated(modelData.value)

                background: Rectangle {
                    radius: 5
                    color: segment.chosen ? Theme.controlBackground : "transparent"
                    border.color: segment.chosen ? Theme.textAt(0.1) : "transparent"
                    border.width: 0.5
                }
            }
        }
    }
}
