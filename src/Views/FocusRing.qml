import QtQuick
import Dictane

// The ring around the control that the keyboard has reached (Tab, Shift+Tab), in both themes
// clear of the page; a click gives no ring. Declare it inside the control's shape, which it
// surrounds a little outside:
//   FocusRing { control: button; radius: 8 }
// An item that is no control (which only the keyboard focuses) shows it while it has the focus.
Rectangle {
    required property Item control

    objectName: "focusRing"
    anchors.fill: parent
    anchors.margins: -3
    visible: control.visualFocus ?? control.activeFocus
    color: "transparent"
    border.width: 2
    border.color: Theme.focusRing
    radius: 6
}
