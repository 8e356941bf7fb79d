import QtQuick
import QtQuick.Layouts
import Dictane

// The settings page: the way back, its title, and the two settings tabs below.
ColumnLayout {
    id: page

    required property AppState appState

    spacing: 0

    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.topMargin: 10
        Layout.bottomMargin: 4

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
            text: "Einstellungen"
            font: Theme.font(12, Font.DemiBold)
            color: Theme.primary
        }
        Item {
            Layout.fillWidth: true
        }
    }

    SettingsContentView {
        Layout.fillWidth: true
        Layout.fillHeight: true
        appState: page.appState
    }
}
