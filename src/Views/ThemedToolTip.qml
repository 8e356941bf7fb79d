import QtQuick
import QtQuick.Templates as T
import Dictane

// The pages' tooltip: a short text on the theme's raised surface with a hairline border and a
// soft shadow, shown below its item after a moment under the pointer (or where it covers none of
// keepClear); a longer text wraps at maximumWidth. Declare it inside the item:
//   ThemedToolTip { text: "Verlauf"; visible: button.hovered }
T.ToolTip {
    id: control

    property real maximumWidth: 280
    // What the user reads near the control: the tooltip stands where it covers none of it
    // (ToolTipPlacement), worked out as it opens; without any, it stands centred below.
    property list<Item> keepClear
    property point placed: Qt.point(0, 0)

    function place() {
        const window = parent ? parent.Window.window : null;
        if (!window || keepClear.length === 0)
            return;
        const at = parent.mapToItem(null, 0, 0);
        const rects = [];
        for (let i = 0; i < keepClear.length; ++i) {
            const item = keepClear[i];
            if (item && item.visible && item.width > 0 && item.height > 0) {
                const corner = item.mapToItem(null, 0, 0);
                rects.push(Qt.rect(corner.x, corner.y, item.width, item.height));
            }
        }
        const p = ToolTipPlacement.position(Qt.rect(at.x, at.y, parent.width, parent.height),
            Qt.size(width, height), Qt.rect(margins, margins, window.width - 2 * margins,
                window.height - 2 * margins), rects, 4);
        placed = Qt.point(Math.round(p.x - at.x), Math.round(p.y - at.y));
    }

    x: !parent ? 0 : keepClear.length > 0 ? placed.x : Math.round((parent.width - width) / 2)
    y: !parent ? 0 : keepClear.length > 0 ? placed.y : parent.height + 4
    onAboutToShow: place()
    onWidthChanged: place()
    onHeightChanged: place()

    // The page may still settle after it opened (a line that wraps, a banner that comes): its
    // place follows.
    Timer {
        interval: 100
        repeat: true
        running: control.visible && control.keepClear.length > 0
        onTriggered: control.place()
    }
    margins: 6
    horizontalPadding: 8
    verticalPadding: 4
    delay: 600
    font: Theme.font(11, Font.Normal)
    closePolicy: T.Popup.CloseOnEscape | T.Popup.CloseOnPressOutsideParent | T.Popup.CloseOnReleaseOutsideParent
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    width: Math.min(implicitWidth, maximumWidth)
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    enter: Transition {
        NumberAnimation {
            property: "opacity"
            from: 0
            to: 1
            duration: 100
        }
    }
    exit: Transition {
        NumberAnimation {
            property: "opacity"
            from: 1
            to: 0
            duration: 100
        }
    }

    contentItem: Text {
        text: control.text
        font: control.font
        color: Theme.primary
        wrapMode: Text.Wrap
    }

    background: RaisedSurface {
        radius: 6
        shadowRadius: 6
        shadowOffset: 1
        lightShadowOpacity: 0.1
        surfaceName: "toolTipSurface"
    }
}
