import QtQuick
import Dictane

// "‹ Zurück" at the leading end of a page's header, in the secondary style.
SubtleButton {
    id: button

    text: "Zurück"
    textColor: Theme.secondary

    contentItem: Row {
        spacing: 3

        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            symbol: "chevron.left"
            size: 10
            font.weight: Font.DemiBold
            color: button.textColor
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: button.text
            font: Theme.font(12, Font.Normal)
            color: button.textColor
        }
    }
}
