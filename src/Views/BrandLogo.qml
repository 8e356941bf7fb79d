import QtQuick
import Dictane

// The brand mark: the tray icon's disc, in the brand's blue, with a short sound wave across it.
// Drawn as shapes, so it stays sharp at any size; it keeps a square aspect.
Item {
    id: logo

    implicitWidth: 16
    implicitHeight: 16

    readonly property real side: Math.min(width, height)

    Rectangle {
        anchors.centerIn: parent
        width: logo.side
        height: logo.side
        radius: logo.side / 2
        gradient: Gradient {
            GradientStop { position: 0.0; color: "#3b8cff" }
            GradientStop { position: 1.0; color: "#5b4fd9" }
        }

        Row {
            anchors.centerIn: parent
            spacing: logo.side * 0.07

            Repeater {
                model: [0.26, 0.5, 0.36, 0.22]

                Rectangle {
                    required property real modelData
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.max(1, logo.side * 0.1)
                    height: logo.side * modelData
                    radius: width / 2
                    color: "white"
                }
            }
        }
    }
}
