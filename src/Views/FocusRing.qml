import QtQuick
import Dictane

// The ring around the control that has the focus while the keyboard is in use (from a key press
// to the next click), in both themes clear of the page; a click gives no ring, Enter or Space
// keep it. Declare it inside the control's shape, which it surrounds a little outside, with the
// shape's corners grown by the margin (a round control gets a round ring):
//   FocusRing { control: button; radius: 8 }
Rectangle {
    required property Item control

    objectName: "focusRing"
    anchors.fill: parent
    anchors.margins: -3
    // The watch on the keys begins with the first ring, before any key: named first, not after
    // a control's focus that may not be there yet.
    visible: KeyboardNavigation.active && control.activeFocus
    color: "transparent"
    border.width: 2
    border.color: Theme.focusRing
    radius: 6
}
