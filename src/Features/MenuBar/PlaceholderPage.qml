import QtQuick
import QtQuick.Layouts
import Dictane

// Stands for a page that is not built yet: its title, the way back and the footer.
ColumnLayout {
    id: page

    required property AppState appState
    required property string title

    spacing: 0

    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.topMargin: 10
        Layout.bottomMargin: 10

        SubtleButton {
            objectName: "backButton"
            text: "Zurück"
            textColor: Theme.secondary
            onClicked: page.appState.page = Popover.Page.main
        }
        Item {
            Layout.fillWidth: true
        }
        Text {
            objectName: "pageTitle"
            text: page.title
            font: Theme.font(12, Font.DemiBold)
            color: Theme.primary
        }
        Item {
            Layout.fillWidth: true
        }
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Theme.textAt(0.1)
    }
    Item {
        Layout.fillHeight: true
    }
    AppFooter {
        Layout.fillWidth: true
        appState: page.appState
    }
}
