import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import QtQuick.Layouts
import Dictane

// The history page: the latest results, newest first, with a search over their texts. Each row
// copies, pastes or deletes its entry; "Leeren" empties the whole history at once.
ColumnLayout {
    id: page

    required property AppState appState

    spacing: 0

    // A row deleted while the keyboard was on it hands the keyboard on: to the row that takes
    // its place, to the one before when it was the last, to the search field when none is left.
    // A screen reader hears that the entry went, then where the keyboard is.
    function removeEntry(index: int, entryId: string, hadFocus: bool) {
        ScreenReader.say("Eintrag gelöscht", list);
        entries.remove(entryId);
        if (!hadFocus)
            return;
        list.forceLayout();
        giveKeyboardToRowAt(index);
    }
    function giveKeyboardToRowAt(index: int) {
        if (list.count > 0) {
            const next = Math.min(index, list.count - 1);
            list.positionViewAtIndex(next, ListView.Contain);
            const row = list.itemAtIndex(next);
            if (row) {
                row.forceActiveFocus(Qt.TabFocusReason);
                return;
            }
        }
        searchField.forceActiveFocus(Qt.TabFocusReason);
    }

    // Tab walks the rows in the order of the entries, which the list's own order of its rows
    // does not keep when rows come in above others.
    function orderRowsForTab() {
        const rows = [];
        for (let i = 0; i < list.count; ++i) {
            const row = list.itemAtIndex(i);
            if (row)
                rows.push(row);
        }
        KeyboardNavigation.orderForTab(rows);
    }

    // Once the rows made at one go are all there.
    Timer {
        id: rowOrder

        interval: 0
        onTriggered: page.orderRowsForTab()
    }

    HistoryListModel {
        id: entries
        history: page.appState.historyService
        query: searchField.text
    }

    // Header: back, title, "Leeren".
    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Layout.topMargin: 10
        Layout.bottomMargin: 10

        BackButton {
            objectName: "backButton"
            onClicked: page.appState.page = Popover.Page.main
        }
        Item {
            Layout.fillWidth: true
        }
        PageText {
            objectName: "pageTitle"
            text: "Verlauf"
            font: Theme.font(12, Font.DemiBold)
            color: Theme.primary
        }
        Item {
            Layout.fillWidth: true
        }
        // Without entries a clear placeholder of the same place keeps the title centred.
        Item {
            implicitWidth: Math.max(44, clearButton.implicitWidth)
            implicitHeight: 18

            SubtleButton {
                id: clearButton
                objectName: "clearButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: !entries.historyEmpty
                text: "Leeren"
                size: 11
                weight: Font.Medium
                textColor: Theme.secondary
                // The button goes with the entries: the keyboard goes on at the search field.
                onClicked: {
                    const byKeyboard = activeFocus;
                    ScreenReader.say("Verlauf geleert", clearButton);
                    entries.clear();
                    if (byKeyboard)
                        searchField.forceActiveFocus(Qt.TabFocusReason);
                }
            }
        }
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Theme.textAt(0.1)
    }

    // What became of the history file: a damaged one kept aside, saves that fail.
    FileNotice {
        objectName: "damageNotice"
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        Layout.topMargin: 10
        text: page.appState.historyService.damageNotice
        dismissable: true
        onDismissed: page.appState.historyService.dismissDamageNotice()
    }
    FileNotice {
        objectName: "saveErrorNotice"
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        Layout.topMargin: 10
        text: page.appState.historyService.saveError
    }

    // Search field.
    Rectangle {
        Layout.fillWidth: true
        Layout.leftMargin: 12
        Layout.rightMargin: 12
        Layout.topMargin: 10
        // With the list's top margin, which keeps the first row's ring in it, 6 points above the
        // rows.
        Layout.bottomMargin: 6 - list.topMargin
        implicitHeight: searchRow.implicitHeight + 14
        radius: 8
        color: Theme.textAt(0.05)

        FocusRing {
            control: searchField
            typing: true
            radius: 11
        }

        RowLayout {
            id: searchRow
            anchors.fill: parent
            anchors.leftMargin: 10
            anchors.rightMargin: 10
            spacing: 6

            SymbolIcon {
                symbol: "magnifyingglass"
                size: 11
                font.weight: Font.Medium
                color: Theme.tertiary
            }
            TextField {
                id: searchField
                objectName: "searchField"
                Layout.fillWidth: true
                placeholderText: "Suchen…"
                placeholderTextColor: Theme.tertiary
                color: Theme.primary
                font: Theme.font(12, Font.Normal)
                padding: 0
                background: null
                Accessible.role: Accessible.EditableText
                Accessible.name: "Suchen"
            }
            SubtleButton {
                objectName: "clearSearchButton"
                focusRadius: height / 2 + 3
                Accessible.name: "Suche leeren"
                visible: searchField.text.length > 0
                // The button goes with the text: the keys go back to the field, first, so that a
                // screen reader says where they went before the field tells that it emptied.
                onClicked: {
                    ScreenReader.say("Suche geleert", searchField);
                    searchField.forceActiveFocus(Qt.TabFocusReason);
                    searchField.text = "";
                }
                contentItem: SymbolIcon {
                    symbol: "xmark.circle.fill"
                    size: 11
                    color: Theme.tertiary
                }
            }
        }
    }

    // Content: the empty history, no results, or the list.
    ColumnLayout {
        objectName: "emptyState"
        visible: entries.historyEmpty
        Layout.fillWidth: true
        spacing: 8

        Item {
            implicitHeight: 28
        }
        SymbolIcon {
            Layout.fillWidth: true
            symbol: "tray"
            size: 22
            font.weight: Font.Light
            color: Theme.tertiary
        }
        PageText {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "Noch kein Verlauf"
            font: Theme.font(12, Font.DemiBold)
            color: Theme.secondary
        }
        PageText {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            text: "Transkribierte Texte erscheinen hier automatisch."
            font: Theme.font(11, Font.Normal)
            color: Theme.tertiary
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
        }
        Item {
            implicitHeight: 28
        }
    }
    ColumnLayout {
        objectName: "noResultsState"
        visible: !entries.historyEmpty && entries.count === 0
        Layout.fillWidth: true
        spacing: 6

        Item {
            implicitHeight: 24
        }
        SymbolIcon {
            Layout.fillWidth: true
            symbol: "magnifyingglass"
            size: 18
            font.weight: Font.Light
            color: Theme.tertiary
        }
        PageText {
            live: true
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: "Keine Treffer"
            font: Theme.font(11.5, Font.DemiBold)
            color: Theme.secondary
        }
        Item {
            implicitHeight: 24
        }
    }
    ListView {
        id: list
        objectName: "historyList"
        // A screen reader hears the rows in a list, as many as it holds.
        Accessible.role: Accessible.List
        Accessible.name: "Verlauf"
        Accessible.ignored: !visible
        visible: entries.count > 0
        Layout.fillWidth: true
        // As high as the rows and the margin below them, at most 360 points; beyond that the list
        // scrolls.
        Layout.preferredHeight: Math.min(contentHeight + topMargin + bottomMargin, 360)
        clip: true
        spacing: 4
        // Room for the focus ring, 3 points outside a row, at every edge of the list.
        topMargin: 4
        leftMargin: 12
        rightMargin: 12
        bottomMargin: 12
        boundsBehavior: Flickable.StopAtBounds
        // The rows take the keyboard themselves; a current row of the list's own would only be
        // moved along, and its row made anew, as entries come in above it.
        currentIndex: -1
        model: entries
        T.ScrollBar.vertical: PageScrollBar {}

        // The list makes its rows anew at times (a row coming in above the others), also the row
        // the keyboard is on; the keyboard is then left with the list itself, on nothing that
        // shows. It goes on at the row of the same entry, or where that row was.
        property string keyboardEntryId
        property int keyboardIndex: -1
        readonly property bool holdsKeyboardItself: Window.activeFocusItem === list
        onHoldsKeyboardItselfChanged: {
            if (!holdsKeyboardItself)
                return;
            // Once the list is done making its rows.
            Qt.callLater(list.giveKeyboardBack);
        }
        function giveKeyboardBack() {
            if (!holdsKeyboardItself)
                return;
            for (let i = 0; i < count; ++i) {
                const row = itemAtIndex(i);
                if (row && row.entryId === keyboardEntryId) {
                    row.forceActiveFocus(Qt.TabFocusReason);
                    return;
                }
            }
            page.giveKeyboardToRowAt(Math.max(keyboardIndex, 0));
        }

        // Scrolls the least that shows the row whole with its ring.
        function reveal(row: Item) {
            const margin = topMargin;
            let y = contentY;
            if (row.y + row.height + margin > y + height)
                y = row.y + row.height + margin - height;
            if (row.y - margin < y)
                y = row.y - margin;
            const first = originY - topMargin;
            const last = originY + contentHeight + bottomMargin - height;
            contentY = Math.max(first, Math.min(y, Math.max(first, last)));
        }

        delegate: HistoryRow {
            id: historyRow

            width: ListView.view.width - ListView.view.leftMargin - ListView.view.rightMargin
            appState: page.appState
            onRemoveRequested: (entryId, hadFocus) => page.removeEntry(historyRow.index, entryId, hadFocus)
            // The row the keyboard reached, whole with its ring.
            onKeyboardInsideChanged: {
                if (!keyboardInside)
                    return;
                list.keyboardEntryId = entryId;
                list.keyboardIndex = index;
                list.reveal(historyRow);
            }
            Component.onCompleted: rowOrder.restart()

            // A row that goes leaves the page and the list's layout at once (its height takes
            // back the spacing after it), but is taken apart only a while later. A screen reader
            // reads the control the keyboard left (a deleted row's "Löschen") a moment after it
            // left it, to say where it went, and says nothing at all when that control is gone by
            // then.
            ListView.onRemove: {
                ListView.delayRemove = true;
                height = -ListView.view.spacing;
                parent = null;
                takeApart.start();
            }
            Timer {
                id: takeApart

                interval: 3000
                onTriggered: historyRow.ListView.delayRemove = false
            }
        }
    }
    Item {
        Layout.fillHeight: true
    }
}
