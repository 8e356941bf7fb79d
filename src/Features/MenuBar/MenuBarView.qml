import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Dictane

// The popover's root: the page that the application state names, 340 points wide and as tall as
// that page wants to be (the window follows, up to the screen's height). Pages change only by
// writing appState.page; each change fades over 0.2 s, and the keyboard moves on to the page that
// comes. Escape goes back from a page below the main page and closes the popover on the main
// page; while a dictation records or is processed, Escape is the dictation's (it cancels it).
Pane {
    id: root

    required property AppState appState
    // Whether the running copy lies where it belongs (~/Applications); the main page and the
    // onboarding show an install hint when it does not, also from an unknown place.
    property bool installedInPlace: appState.installLocationService.currentInstallLocation
        === DictaneInstallLocationService.InstallLocation.applications

    // The popover's window closes.
    signal closeRequested

    readonly property bool dictationRuns: appState.menuBarStatusKind === MenuBarStatus.Kind.recording
        || appState.menuBarStatusKind === MenuBarStatus.Kind.processing

    function goBack() {
        switch (appState.page) {
        case Popover.Page.main:
            closeRequested();
            break;
        case Popover.Page.workflow:
            // As the page's own back button: the finished or failed run is let go.
            appState.resetCurrentWorkflow();
            break;
        default:
            appState.page = Popover.Page.main;
        }
    }

    padding: 0
    // Holds the keyboard until a page's control takes it, so that Escape always arrives. A screen
    // reader does not hear it: it is the window itself, and Orca would say "panel" wherever the
    // keyboard falls back to it (as the page of a closing popover goes).
    focus: true
    Accessible.ignored: true
    Keys.onEscapePressed: event => {
        event.accepted = !root.dictationRuns;
        if (event.accepted)
            root.goBack();
    }

    // The controls take the desktop's palette, as the pages' own colours do, also where the
    // style would keep its own.
    palette.window: Theme.palette.window
    palette.windowText: Theme.palette.windowText
    palette.base: Theme.palette.base
    palette.alternateBase: Theme.palette.alternateBase
    palette.text: Theme.palette.text
    palette.placeholderText: Theme.palette.placeholderText
    palette.button: Theme.palette.button
    palette.buttonText: Theme.palette.buttonText
    palette.highlight: Theme.palette.highlight
    palette.highlightedText: Theme.palette.highlightedText
    palette.light: Theme.palette.light
    palette.midlight: Theme.palette.midlight
    palette.mid: Theme.palette.mid
    palette.dark: Theme.palette.dark
    palette.shadow: Theme.palette.shadow
    readonly property PageSlot currentSlot: mainSlot.current ? mainSlot
        : onboardingSlot.current ? onboardingSlot
        : settingsSlot.current ? settingsSlot
        : workflowSlot.current ? workflowSlot
        : historySlot.current ? historySlot
        : fileImportSlot.current ? fileImportSlot : null

    implicitWidth: 340
    implicitHeight: currentSlot ? Math.ceil(currentSlot.implicitHeight) : 0

    background: Rectangle {
        color: Theme.windowBackground
    }

    PageSlot {
        id: mainSlot
        objectName: "mainPageSlot"
        anchors.fill: parent
        current: root.appState.page === Popover.Page.main
        sourceComponent: Component {
            MainPage {
                appState: root.appState
                installedInPlace: root.installedInPlace
            }
        }
    }
    PageSlot {
        id: onboardingSlot
        objectName: "onboardingPageSlot"
        anchors.fill: parent
        current: root.appState.page === Popover.Page.onboarding
        sourceComponent: Component {
            OnboardingPage {
                appState: root.appState
                installedInPlace: root.installedInPlace
            }
        }
    }
    PageSlot {
        id: settingsSlot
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
        id: workflowSlot
        objectName: "workflowPageSlot"
        anchors.fill: parent
        current: root.appState.page === Popover.Page.workflow
        initialFocusItem: (item as WorkflowPage)?.initialFocusItem ?? null
        sourceComponent: Component {
            WorkflowPage {
                appState: root.appState
            }
        }
    }
    PageSlot {
        id: historySlot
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
        id: fileImportSlot
        objectName: "fileImportPageSlot"
        anchors.fill: parent
        current: root.appState.page === Popover.Page.fileImport
        sourceComponent: Component {
            FileImportPage {
                appState: root.appState
            }
        }
    }

    // The window's edge, one pixel of the screen wide, above the pages: without a compositor there
    // is no shadow to part a light page from a light desktop.
    Rectangle {
        objectName: "popoverBorder"
        anchors.fill: parent
        z: 1
        color: "transparent"
        border.width: 1 / Screen.devicePixelRatio
        border.color: Theme.windowBorder
    }
}
