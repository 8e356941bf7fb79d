import QtQuick
import QtQuick.Layouts
import Dictane

// One result of the history page: the workflow's chip and the time, up to four lines of the
// text, and while the pointer is over it the copy, paste and delete buttons. The same three
// actions are in its context menu. By keyboard: Tab reaches the row (its ring shows, the list
// scrolls to it) and then its three buttons, which show while the keyboard is there, and
// Shift+Tab walks back the same way (the buttons stay in the chain while hidden, but take no
// click or tap and are not heard); the menu key opens the context menu, and the focus comes back
// to the row when it closes. A screen reader hears the row as a list item named by its text, with
// the workflow and the time, and its buttons while they show.
Rectangle {
    id: row

    required property AppState appState
    required property string entryId
    required property string text
    required property string workflowType
    required property string timeText
    required property string symbol
    required property string colorName
    required property int index

    // Shows the copy button's check mark.
    property bool justCopied: false
    readonly property bool hovering: hover.hovered
    readonly property bool actionsFocused: copyAction.activeFocus || pasteAction.activeFocus
        || deleteAction.activeFocus
    readonly property bool keyboardInside: activeFocus || actionsFocused
    readonly property bool actionsShown: hovering || keyboardInside

    // `hadFocus`: the keyboard was on the row, its buttons or a menu it opened there, and goes on
    // at the row that takes its place.
    signal removeRequested(string entryId, bool hadFocus)

    function copy() {
        appState.copyToPasteboard(text);
        ScreenReader.say("Kopiert", row);
        justCopied = true;
        copiedTimer.restart();
    }
    function paste() {
        appState.pasteFromPopover(text);
    }
    function remove() {
        removeRequested(entryId, keyboardInside || (contextMenu.visible && menuOpenedInside));
    }
    // Whether the context menu was opened while the focus was on the row or its buttons.
    property bool menuOpenedInside: false
    function openMenu(x: real, y: real) {
        menuOpenedInside = keyboardInside;
        contextMenu.popup(x, y);
    }

    objectName: "historyRow"
    activeFocusOnTab: true
    Accessible.role: Accessible.ListItem
    Accessible.name: text
    Accessible.description: appState.displayName(workflowType) + ", " + timeText
    Keys.onMenuPressed: openMenu(width / 2, height / 2)

    implicitHeight: content.implicitHeight + 20
    radius: 8
    color: Theme.textAt(hovering ? 0.06 : 0.03)
    border.color: Theme.textAt(0.05)
    border.width: 0.5

    Timer {
        id: copiedTimer
        interval: 1200
        onTriggered: row.justCopied = false
    }
    HoverHandler {
        id: hover
    }
    FocusRing {
        control: row
        radius: row.radius + 3
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        // At the pointer, from where the click landed on the row.
        onTapped: (eventPoint, button) => row.openMenu(eventPoint.position.x, eventPoint.position.y)
    }

    ColumnLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 10
        spacing: 6

        RowLayout {
            Layout.fillWidth: true
            spacing: 6

            // The workflow's chip.
            Rectangle {
                objectName: "typeChip"
                implicitWidth: chip.implicitWidth + 12
                implicitHeight: chip.implicitHeight + 4
                radius: height / 2
                color: Theme.namedAt(row.colorName, 0.12)

                Row {
                    id: chip
                    anchors.centerIn: parent
                    spacing: 4

                    SymbolIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: row.symbol
                        size: 9
                        font.weight: Font.DemiBold
                        color: Theme.named(row.colorName)
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: row.appState.displayName(row.workflowType)
                        font: Theme.font(9.5, Font.DemiBold)
                        color: Theme.namedText(row.colorName)
                    }
                }
            }
            Text {
                objectName: "timeText"
                text: row.timeText
                font: Theme.font(9.5, Font.Normal)
                color: Theme.tertiary
            }
            Item {
                Layout.fillWidth: true
                implicitHeight: 18
            }
            Row {
                objectName: "rowActions"
                // Hidden by opacity, not visibility: Shift+Tab from the next row reaches the
                // last button, as Tab reaches the first.
                opacity: row.actionsShown ? 1 : 0
                spacing: 4

                HistoryRowAction {
                    id: copyAction
                    objectName: "copyButton"
                    shown: row.actionsShown
                    symbol: row.justCopied ? "checkmark" : "doc.on.doc"
                    symbolColor: row.justCopied ? Theme.green : Theme.secondary
                    help: "Kopieren"
                    onClicked: row.copy()
                }
                HistoryRowAction {
                    id: pasteAction
                    objectName: "pasteButton"
                    shown: row.actionsShown
                    symbol: "arrow.down.doc"
                    help: "Einfügen"
                    onClicked: row.paste()
                }
                HistoryRowAction {
                    id: deleteAction
                    objectName: "deleteButton"
                    shown: row.actionsShown
                    symbol: "trash"
                    help: "Löschen"
                    onClicked: row.remove()
                }
            }
        }
        Text {
            objectName: "entryText"
            Layout.fillWidth: true
            text: row.text
            textFormat: Text.PlainText
            font: Theme.font(11.5, Font.Normal)
            color: Theme.primary
            wrapMode: Text.Wrap
            maximumLineCount: 4
            elide: Text.ElideRight
        }
    }

    ThemedMenu {
        id: contextMenu
        objectName: "contextMenu"

        ThemedMenuItem {
            objectName: "pasteMenuItem"
            text: "Einfügen"
            onTriggered: row.paste()
        }
        ThemedMenuItem {
            objectName: "copyMenuItem"
            text: "Kopieren"
            onTriggered: row.copy()
        }
        ThemedMenuSeparator {}
        ThemedMenuItem {
            objectName: "deleteMenuItem"
            text: "Löschen"
            destructive: true
            onTriggered: row.remove()
        }
    }
}
