import QtQuick
import QtQuick.Templates as T
import Dictane

// The pages' tooltip: a short text on the theme's raised surface with a hairline border and a
// soft shadow, shown below its item after a moment under the pointer; a longer text wraps at
// maximumWidth. Declare it inside the item:
//   ThemedToolTip { text: "Verlauf"; visible: button.hovered }
T.ToolTip {
    id: control

    property real maximumWidth: 280

    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? parent.height + 4 : 0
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
