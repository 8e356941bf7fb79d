import QtQuick
import Dictane

// A page button of the main page's brand row: a symbol in a 28 x 28 square that takes clicks
// anywhere, with an optional tooltip.
SubtleButton {
    id: button

    required property string symbol
    property string toolTipText

    implicitWidth: 28
    implicitHeight: 28

    ThemedToolTip {
        objectName: "toolTip"
        text: button.toolTipText
        visible: button.toolTipText !== "" && button.hovered
    }

    contentItem: Item {
        SymbolIcon {
            anchors.centerIn: parent
            symbol: button.symbol
            size: 13
            color: Theme.tertiary
        }
    }
}
