import QtQuick
import QtQuick.Layouts
import Dictane

// A choice among a few segments of equal width, the chosen one raised. `options` lists
// { value, label } in segment order; a click on a segment reports its value through activated()
// and the owner stores it, so the segment follows `currentValue` wherever it changes. A disabled
// picker draws its labels in the disabled text style (3:1) rather than fading as a whole, which
// would take them below it. A screen reader hears each segment as a radio button, checked when
// chosen.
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
    Accessible.role: Accessible.Grouping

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
                textColor: !picker.enabled ? Theme.disabledText : chosen ? Theme.primary : Theme.secondary
                Accessible.role: Accessible.RadioButton
                Accessible.name: modelData.label
                Accessible.checkable: true
                Accessible.checked: chosen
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
