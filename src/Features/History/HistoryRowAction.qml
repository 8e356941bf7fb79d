import QtQuick
import Dictane

// One of a history row's three icon buttons: a symbol on a small rounded fill, with a tooltip.
SubtleButton {
    id: button

    required property string symbol
    property color symbolColor: Theme.secondary
    required property string help

    implicitWidth: 22
    implicitHeight: 18
    focusRadius: 8
    Accessible.name: help

    ThemedToolTip {
        objectName: "toolTip"
        text: button.help
        visible: button.hovered || button.visualFocus
    }

    background: Rectangle {
        radius: 5
        color: Theme.textAt(0.06)
    }
    contentItem: SymbolIcon {
        symbol: button.symbol
        size: 10
        font.weight: Font.DemiBold
        color: button.symbolColor
    }
}
