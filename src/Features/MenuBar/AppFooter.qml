import QtQuick
import Dictane

// The quit row at the bottom of the main, settings, workflow and onboarding pages.
Item {
    id: footer

    required property AppState appState

    implicitWidth: quit.implicitWidth
    implicitHeight: quit.implicitHeight + 16

    SubtleButton {
        id: quit
        objectName: "quitButton"
        anchors.centerIn: parent
        text: "Beenden"
        size: 10
        weight: Font.Medium
        textColor: Theme.quaternary
        onClicked: Qt.quit()
    }
}
