import QtQuick
import QtQuick.Templates as T
import Dictane

// The ring around the control that the keyboard has reached (Tab, Shift+Tab), in both themes
// clear of the page; a click gives no ring. Declare it inside the control's shape, which it
// surrounds a little outside:
//   FocusRing { control: button; radius: 8 }
Rectangle {
    required property T.Control control

    objectName: "focusRing"
    anchors.fill: parent
    anchors.margins: -3
    visible: control.visualFocus
    color: "transparent"
    border.width: 2
    border.color: Theme.focusRing
    radius: 6
}
