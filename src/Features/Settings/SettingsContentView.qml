import QtQuick
import QtQuick.Layouts
import Dictane

// The settings: the tabs "Anpassen" and "Zugang", the chosen one's content scrolling below. Every
// appearance reads the paste permission again and opens the tab the user most likely needs; a
// tab is built afresh whenever it is chosen, so its fields start empty.
ColumnLayout {
    id: root

    required property AppState appState
    // "customize" or "access".
    property string selectedTab: "customize"

    spacing: 0

    SegmentedPicker {
        objectName: "settingsTabPicker"
        accessibleName: "Einstellungen"
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.topMargin: 10
        Layout.bottomMargin: 10
        options: [
            { value: "customize", label: "Anpassen" },
            { value: "access", label: "Zugang" }
        ]
        currentValue: root.selectedTab
        onActivated: value => root.selectedTab = value
    }
    // Above both tabs, so that a change that is not being saved says so wherever it was made.
    FileNotice {
        objectName: "settingsSaveErrorNotice"
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.bottomMargin: 10
        text: root.appState.settingsSaveError
    }

    PageScroller {
        id: scroller

        objectName: "settingsScroller"

        Loader {
            id: tab

            objectName: "settingsTab"
            width: scroller.width
            sourceComponent: root.selectedTab === "access" ? accessTab : customizeTab
        }
    }

    Component {
        id: customizeTab

        CustomizeSettingsView {
            appState: root.appState
        }
    }
    Component {
        id: accessTab

        AccessSettingsView {
            appState: root.appState
            scrollingBody: scroller
        }
    }

    // The other tab starts at its top, not at the offset the last one was scrolled to.
    onSelectedTabChanged: scroller.contentY = 0
    Component.onCompleted: selectedTab = SettingsTabs.tabOnAppear(appState)
}
