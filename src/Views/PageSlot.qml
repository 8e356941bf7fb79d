import QtQuick
import Dictane

// One page of the popover: shown while `current`, faded in and out with ease-in-out over 0.2 s
// whenever the page changes. A page is built afresh each time it is shown and dropped once it
// has faded out, so it keeps no state from one showing to the next.
Loader {
    required property bool current

    opacity: current ? 1 : 0
    // The page that comes lies above the one that fades out, so that a click goes where the user
    // looks.
    z: current ? 1 : 0
    visible: opacity > 0
    active: current || opacity > 0

    Behavior on opacity {
        NumberAnimation {
            duration: 200
            easing.type: Easing.InOutQuad
        }
    }
}
