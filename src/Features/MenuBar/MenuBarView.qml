import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The popover's root: the page that the application state names. Until the pages are built it
// shows the page's name and the way out.
Pane {
    id: root

    required property QtObject appState

    // The page names in the order of the application state's page values.
    readonly property var pageNames: ["main", "onboarding", "settings", "workflow", "history", "fileImport"]
    readonly property string pageName: {
        if (!appState)
            return "";
        const page = appState.page;
        return typeof page === "number" ? (pageNames[page] ?? "") : String(page);
    }

    padding: 16

    ColumnLayout {
        anchors.fill: parent
        spacing: 12

        Label {
            objectName: "pageName"
            text: root.pageName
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
