import QtQuick
import Dictane

// A hotkey as key caps: the label split on " + ", one cap per part. The caps are white on dark
// and black on light backgrounds; disabled caps are fainter and cast no shadow, their text that of
// a disabled row's name, which still reads 3:1.
Row {
    id: badge

    required property string label
    property bool enabled: true

    readonly property color keyTextColor: !enabled ? Theme.disabledText
        : Theme.dark ? Qt.rgba(1, 1, 1, 0.84) : Qt.rgba(0, 0, 0, 0.72)
    readonly property color keyFillColor: Theme.dark
        ? Qt.rgba(1, 1, 1, enabled ? 0.12 : 0.07)
        : Qt.rgba(0, 0, 0, enabled ? 0.09 : 0.05)
    readonly property color keyBorderColor: Theme.dark
        ? Qt.rgba(1, 1, 1, enabled ? 0.20 : 0.14)
        : Qt.rgba(0, 0, 0, enabled ? 0.16 : 0.1)
    readonly property color keyShadowColor: !enabled ? "transparent"
        : Qt.rgba(0, 0, 0, Theme.dark ? 0.10 : 0.06)

    spacing: 3

    Repeater {
        model: badge.label.split(" + ")

        Item {
            id: cap

            required property string modelData

            implicitWidth: capText.implicitWidth + 14
            implicitHeight: capText.implicitHeight + 8

            // The shadow: the cap's shape, a little lower.
            Rectangle {
                x: 0
                y: 0.6
                width: cap.width
                height: cap.height
                radius: 6
                color: badge.keyShadowColor
            }
            Rectangle {
                anchors.fill: parent
                radius: 6
                color: badge.keyFillColor
                border.color: badge.keyBorderColor
                border.width: 0.8
            }
            Text {
                id: capText
                objectName: "keyCap"
                anchors.centerIn: parent
                text: cap.modelData
                font: Theme.font(10.5, Font.DemiBold)
                color: badge.keyTextColor
            }
        }
    }
}
