import QtQuick
import QtQuick.Controls

// The floating card shown while a dictation records or is processed.
Rectangle {
    id: root

    required property QtObject appState

    implicitWidth: 240
    implicitHeight: 56
    radius: 14
    color: "#e6202124"

    Row {
        anchors.centerIn: parent
        spacing: 10

        Rectangle {
            width: 10
            height: 10
            radius: 5
            color: "#ff453a"
            anchors.verticalCenter: parent.verticalCenter
        }

        Label {
            text: "Dictane"
            color: "white"
            font.pixelSize: 15
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
