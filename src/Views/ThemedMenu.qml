import QtQuick
import QtQuick.Templates as T
import QtQuick.Window
import Dictane

// The pages' context menu: its items on the theme's raised surface with a hairline border and a
// soft shadow, as wide as its widest item, the one under the pointer in blue. Fill it with
// ThemedMenuItem and ThemedMenuSeparator:
//   ThemedMenu { ThemedMenuItem { text: "Kopieren"; onTriggered: copy() } }
// Closed (by Escape, a choice or a click beside it), it gives the focus back to the control that
// had it, which the popup would leave at the top of the page, unless a click gave it to another.
T.Menu {
    id: control

    property Item focusBefore: null

    onAboutToShow: focusBefore = parent ? parent.Window.activeFocusItem : null
    onClosed: {
        const returning = focusBefore;
        focusBefore = null;
        const now = parent ? parent.Window.activeFocusItem : null;
        if (returning && returning.visible && returning.enabled && !(now && now.activeFocusOnTab))
            returning.forceActiveFocus();
    }

    // The widest item decides the menu's width; the list lays its items out at that width.
    readonly property real widestItem: {
        let widest = 0;
        for (let i = 0; i < count; ++i) {
            const item = itemAt(i);
            if (item)
                widest = Math.max(widest, item.implicitWidth);
        }
        return widest;
    }

    implicitWidth: Math.max(implicitBackgroundWidth, widestItem + leftPadding + rightPadding)
    implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
    padding: 4
    margins: 6
    font: Theme.font(11.5, Font.Normal)

    delegate: ThemedMenuItem {}

    contentItem: ListView {
        implicitHeight: contentHeight
        model: control.contentModel
        interactive: Window.window
            ? contentHeight + control.topPadding + control.bottomPadding > Window.window.height : false
        clip: true
        currentIndex: control.currentIndex
        boundsBehavior: Flickable.StopAtBounds
    }

    background: RaisedSurface {
        implicitWidth: 120
        surfaceName: "menuSurface"
    }
}
