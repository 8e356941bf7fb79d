import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Dictane

// A switch of the access tab: its label in the tab's type and colours, wrapping in a narrow tab.
Switch {
    id: control

    Layout.fillWidth: true
    font: Theme.font(11.5, Font.Normal)

    contentItem: Text {
        text: control.text
        font: control.font
        color: Theme.primary
        wrapMode: Text.Wrap
        verticalAlignment: Text.AlignVCenter
        leftPadding: control.indicator.width + control.spacing
    }
}
