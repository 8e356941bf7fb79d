import QtQuick
import Dictane

// One page of the popover: shown while `current`, faded in and out with ease-in-out over 0.2 s
// whenever the page changes. A page is built afresh each time it is shown and dropped once it
// has faded out, so it keeps no state from one showing to the next. The page that comes takes
// the keyboard: while the keyboard is in use its first control takes the focus, with the ring
// (or `initialFocusItem`, where the page names another); after a click Tab starts at its top; a
// field of the page that took the focus itself keeps it. The page that fades out takes neither
// keys nor clicks.
Loader {
    id: slot

    required property bool current
    property Item initialFocusItem: null

    opacity: current ? 1 : 0
    // The page that comes lies above the one that fades out, so that a click goes where the user
    // looks.
    z: current ? 1 : 0
    // Shown at once when it comes, so that its controls take the keyboard before it has faded in.
    visible: current || opacity > 0
    // In a closed window, built only once a screen reader has read what the window said as it
    // closed: Orca drops what it has not read yet when a page floods it with its controls.
    active: current ? !ScreenReader.awaitingReader || (Window.window !== null && Window.window.visible)
        : opacity > 0
    enabled: current

    function within(item: Item): bool {
        for (let p = item; p; p = p.parent) {
            if (p === slot)
                return true;
        }
        return false;
    }

    // Once the page shows and takes input: the focus goes to its first control while the
    // keyboard is in use, unless a control of the page already has it.
    function settleFocus() {
        const window = slot.Window.window;
        const focused = window ? window.activeFocusItem : null;
        if (!current || !item || !visible || !KeyboardNavigation.active
            || (focused && focused !== slot && within(focused) && focused.activeFocusOnTab))
            return;
        const named = initialFocusItem;
        const first = named && named.visible && named.enabled ? named : slot.nextItemInFocusChain(true);
        if (first && first !== slot && within(first))
            KeyboardNavigation.takeFocus(first, Qt.TabFocusReason);
    }

    onCurrentChanged: {
        if (current) {
            KeyboardNavigation.takeFocus(slot);
            settleFocus();
            return;
        }
        // A page that is left while it still fades keeps the focus at its top: should it come
        // back at once, Tab starts there again, not at the control that left it.
        if (item)
            item.focus = true;
    }
    // Its controls count for the focus chain once they are shown and enabled.
    onVisibleChanged: settleFocus()
    onEnabledChanged: settleFocus()

    Behavior on opacity {
        NumberAnimation {
            duration: 200
            easing.type: Easing.InOutQuad
        }
    }
}
