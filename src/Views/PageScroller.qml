import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import Dictane

// The scrolling body of a page, in the page's column layout: as tall as what it holds (one item,
// as wide as the scroller), so that the popover grows with the page; once the popover can grow no
// further (the screen's height) the body scrolls, with a scroll bar that stays in view. The
// control that the keyboard reaches scrolls into view; keepInView() holds a span in view while
// its layout settles (an error that appears under its field), until the user scrolls or the
// keyboard moves on.
Flickable {
    id: scroller

    readonly property bool scrolls: contentHeight > height + 0.5
    // The span that keepInView() holds, and whether contentY changes by reveal().
    property Item keptFirst: null
    property Item keptLast: null
    property bool revealing: false
    readonly property Item focusItem: Window.activeFocusItem

    function contains(item: Item): bool {
        for (let p = item; p; p = p.parent) {
            if (p === contentItem)
                return true;
        }
        return false;
    }

    // Scrolls the least that shows `first` to `last` (the top of `first` where both do not fit).
    function reveal(first: Item, last: Item) {
        if (!first || !scrolls)
            return;
        const margin = 8;
        const end = last ?? first;
        const upper = first.mapToItem(contentItem, 0, 0).y - margin;
        const lower = end.mapToItem(contentItem, 0, end.height).y + margin;
        let y = contentY;
        if (lower > y + height)
            y = lower - height;
        if (upper < y)
            y = upper;
        y = Math.max(0, Math.min(y, contentHeight - height));
        if (Math.abs(y - contentY) < 0.5)
            return;
        revealing = true;
        contentY = y;
        revealing = false;
    }

    function keepInView(first: Item, last: Item) {
        keptFirst = first;
        keptLast = last;
        reveal(first, last);
        if (Window.window)
            Window.window.update();
    }

    Layout.fillWidth: true
    Layout.fillHeight: true
    Layout.preferredHeight: contentHeight
    contentWidth: width
    contentHeight: contentItem.childrenRect.height
    clip: scrolls
    interactive: scrolls
    boundsBehavior: Flickable.StopAtBounds
    T.ScrollBar.vertical: PageScrollBar {
        objectName: "pageScrollBar"
    }

    onContentYChanged: {
        if (!revealing)
            keptFirst = keptLast = null;
    }
    onFocusItemChanged: {
        if (!focusItem || focusItem === keptFirst || !contains(focusItem))
            return;
        keptFirst = keptLast = null;
        reveal(focusItem, focusItem);
    }

    // Each frame, once the layouts have placed what changed.
    Connections {
        target: scroller.Window.window
        enabled: scroller.keptFirst !== null
        function onAfterAnimating() {
            scroller.reveal(scroller.keptFirst, scroller.keptLast);
        }
    }
}
