import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The popover's root: the page that the application state names. Until the pages are built it
// shows the page's name and the way out.
Pane {
    id: root

    required property QtObject appState

    padding: 16

    ColumnLayout {
        anchors.fill: parent
        spacing: 12

        Label {
            objectName: "pageName"
            text: root.appState ? String(root.appState.page) : ""
            font.pixelSize: 18
            font.bold: true
        }

        Item {
            Layout.fillHeight: true
        }

        Button {
            objectName: "quitButton"
            text: "Beenden"
            Layout.alignment: Qt.AlignRight
            onClicked: Qt.quit()
        }
    }
}
