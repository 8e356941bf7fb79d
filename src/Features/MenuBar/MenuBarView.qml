import QtQuick
import QtQuick.Controls
import Dictane

// The popover's root: the page that the application state names, 340 points wide. Pages change
// only by writing appState.page; each change fades over 0.2 s.
Pane {
    id: root

    required property AppState appState

    padding: 0
    implicitWidth: 340
    implicitHeight: 480

    background: Rectangle {
        color: Theme.windowBackground
    }

    PageSlot {
        objectName: "mainPageSlot"
        anchors.fill: parent
        current: root.appState.page === Popover.Page.main
        sourceComponent: Component {
            MainPage {
                appState: root.appState
            }
        }
    }
    PageSlot {
        objectName: "onboardingPageSlot"
        anchors.fill: parent
        current: root.appState.page === Popover.Page.onboarding
        sourceComponent: Component {
            OnboardingPage {
                appState: root.appState
            }
        }
    }
    PageSlot {
        objectName: "settingsPageSlot"
        anchors.fill: parent
        current: root.appState.page === Popover.Page.settings
        sourceComponent: Component {
            SettingsPage {
                appState: root.appState
            }
        }
    }
    PageSlot {
        objectName: "workflowPageSlot"
        anchors.fill: parent
        current: root.appState.page === Popover.Page.workflow
        sourceComponent: Component {
            WorkflowPage {
                appState: root.appState
            }
        }
    }
    PageSlot {
        objectName: "historyPageSlot"
        anchors.fill: parent
        current: root.appState.page === Popover.Page.history
        sourceComponent: Component {
            HistoryPage {
                appState: root.appState
            }
        }
    }
    PageSlot {
        objectName: "fileImportPageSlot"
        anchors.fill: parent
        current: root.appState.page === Popover.Page.fileImport
        sourceComponent: Component {
            FileImportPage {
                appState: root.appState
            }
        }
    }
}
