import QtQuick
import Dictane

// One page of the popover: shown while `current`, faded in and out with ease-in-out over 0.2 s
// whenever the page changes. A page is built afresh each time it is shown and dropped once it
// has faded out, so it keeps no state from one showing to the next. The page that comes takes
// the keyboard (Tab starts at its top, unless one of its fields took the focus); the page that
// fades out takes neither keys nor clicks.
Loader {
    id: slot

    required property bool current

    opacity: current ? 1 : 0
    // The page that comes lies above the one that fades out, so that a click goes where the user
    // looks.
    z: current ? 1 : 0
    visible: opacity > 0
    active: current || opacity > 0
    enabled: current

    onCurrentChanged: {
        if (current) {
            slot.forceActiveFocus();
            return;
        }
        // A page that is left while it still fades keeps the focus at its top: should it come
        // back at once, Tab starts there again, not at the control that left it.
        if (item)
            item.focus = true;
    }

    Behavior on opacity {
        NumberAnimation {
            duration: 200
            easing.type: Easing.InOutQuad
        }
    }
}
