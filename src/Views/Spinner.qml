import QtQuick
import QtQuick.Templates as T
import Dictane

// The pages' busy indicator: twelve spokes around a centre, the brightest one going round once a
// second with a fading tail. `size` is its diameter in points.
T.BusyIndicator {
    id: control

    property real size: 16
    property color color: Theme.text

    implicitWidth: size
    implicitHeight: size
    padding: 0

    contentItem: Item {
        id: spokes

        // The spoke at the head of the tail, 0 to 11.
        property int head: 0

        visible: control.running
        width: control.size
        height: control.size

        NumberAnimation on head {
            running: control.running && control.visible
            loops: Animation.Infinite
            from: 0
            to: 12
            duration: 1000
        }

        Repeater {
            model: 12

            Rectangle {
                required property int index

                x: (spokes.width - width) / 2
                y: spokes.height * 0.04
                width: Math.max(1.5, spokes.width * 0.09)
                height: spokes.height * 0.27
                radius: width / 2
                color: control.color
                // The head is solid; the spokes behind it fade.
                opacity: 1 - 0.82 * (((spokes.head % 12) - index + 12) % 12) / 11
                transform: Rotation {
                    origin.x: width / 2
                    origin.y: spokes.height / 2 - spokes.height * 0.04
                    angle: index * 30
                }
            }
        }
    }
}
