import QtQuick
import Dictane

// A page button of the main page's brand row: a symbol in a 28 x 28 square that takes clicks
// anywhere, with an optional tooltip, shown under the pointer and while the keyboard is on it,
// where it covers none of toolTipKeepClear.
SubtleButton {
    id: button

    required property string symbol
    property string toolTipText
    // What the tooltip must not cover: the page's status under the buttons.
    property list<Item> toolTipKeepClear

    implicitWidth: 28
    implicitHeight: 28
    focusRadius: 8
    Accessible.name: toolTipText

    ThemedToolTip {
        objectName: "toolTip"
        text: button.toolTipText
        keepClear: button.toolTipKeepClear
        visible: button.toolTipText !== "" && (button.hovered || button.visualFocus)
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
