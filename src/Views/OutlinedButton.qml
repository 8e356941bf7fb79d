import QtQuick
import Dictane

// The pages' call to action: a medium label on a faint rounded fill with a hairline border,
// dimming while pressed.
SubtleButton {
    id: button

    horizontalPadding: 16
    verticalPadding: 7
    size: 12
    weight: Font.Medium

    background: Rectangle {
        radius: 8
        color: Theme.textAt(0.06)
        border.color: Theme.textAt(0.08)
        border.width: 0.5
    }
}
