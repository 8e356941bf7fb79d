import QtQuick
import Dictane

// The focus ring of a text the keyboard can reach (a dictation's step or result): around the
// words it shows, not the whole width its layout gives it. Declare it inside the text:
//   TextFocusRing { text: stepText }
Item {
    required property Text text

    // A little room beside the letters, which would otherwise touch the ring.
    anchors.centerIn: parent
    width: text.contentWidth + 8
    height: text.contentHeight + 2

    FocusRing {
        control: parent.text
        radius: 6
    }
}
