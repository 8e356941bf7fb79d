import QtQuick
import QtQuick.Controls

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

    Label {
        objectName: "pageName"
        anchors.top: parent.top
        anchors.left: parent.left
        text: root.pageName
        font.pixelSize: 18
        font.bold: true
    }

    Button {
        objectName: "quitButton"
        anchors.bottom: parent.bottom
        anchors.right: parent.right
        text: "Beenden"
        onClicked: Qt.quit()
    }
}
