import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import Dictane

// The scrolling body of a page, in the page's column layout: as tall as what it holds (one item,
// as wide as the scroller), so that the popover grows with the page; once the popover can grow no
// further (the screen's height) the body scrolls, with a scroll bar that stays in view.
Flickable {
    id: scroller

    readonly property bool scrolls: contentHeight > height + 0.5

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
}
