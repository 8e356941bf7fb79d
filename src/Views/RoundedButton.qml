import QtQuick
import Dictane

// The pages' push button, in two looks. Standard (the default): the desktop's push button in the
// pages' shapes, a raised rounded field whose fill deepens under the pointer and while pressed, in
// a small (11 points, for rows and cards) or regular size. Soft: the pages' call to action, a
// medium label on a faint rounded fill with a hairline border that dims while pressed. `symbol`
// adds an icon before the text. A disabled button fades.
SubtleButton {
    id: button

    property bool soft: false
    property bool small: true
    property string symbol: ""

    size: soft ? 12 : small ? 11 : 12
    weight: soft ? Font.Medium : Font.Normal
    horizontalPadding: soft ? 16 : small ? 10 : 14
    verticalPadding: soft ? 7 : small ? 3 : 5
    // Only the soft look dims its label; the standard one answers with its fill.
    labelOpacity: soft && pressed ? 0.5 : 1.0
    implicitWidth: Math.max(implicitBackgroundWidth, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight, implicitContentHeight + topPadding + bottomPadding)
    opacity: enabled ? 1 : Theme.disabledOpacity
    focusRadius: (soft ? 8 : 6) + 3

    // The label in the middle, also of a button stretched wider than its label.
    contentItem: Item {
        implicitWidth: label.implicitWidth
        implicitHeight: label.implicitHeight

        Row {
            id: label

            anchors.centerIn: parent
            spacing: 4

            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                visible: button.symbol !== ""
                symbol: button.symbol
                size: button.size
                color: button.textColor
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: button.text
                font: Theme.font(button.size, button.weight)
                color: button.textColor
            }
        }
    }

    background: Rectangle {
        objectName: "buttonSurface"
        implicitHeight: button.soft ? 0 : button.small ? 22 : 26
        radius: button.soft ? 8 : 6
        color: button.soft ? Theme.textAt(0.06)
            : button.pressed ? Theme.buttonPressedFill
            : button.hovered ? Theme.buttonHoverFill : Theme.buttonFill
        border.width: 0.5
        border.color: button.soft ? Theme.textAt(0.08) : Theme.textAt(Theme.dark ? 0.14 : 0.18)

        // The standard button's lower edge, a shade darker: it stands a little off the page.
        Rectangle {
            visible: !button.soft && !Theme.dark
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.leftMargin: parent.radius
            anchors.rightMargin: parent.radius
            height: 0.5
            color: Theme.textAt(0.12)
        }
    }
}
