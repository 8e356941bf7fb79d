import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Dictane

// One workflow of the main page: its icon tile, name and subtitle, and its hotkey as a key cap. A
// click runs `activated` when the workflow is available; a row that is not available shows it
// dimmed and ignores clicks, while its icon tile still answers the pointer and a tooltip tells
// why it cannot start, whole where the subtitle is cut. The row stays enabled for that: a
// disabled item gets no hover.
T.AbstractButton {
    id: row

    required property WorkflowInfo info
    property bool available: true
    // Null or undefined: the built-in name and tagline of the type.
    property var customName
    property var subtitle
    // Why the workflow cannot start; empty: the subtitle says it.
    property string unavailableReason

    signal activated

    readonly property bool rowHovered: hovered

    // Hover eases out over 0.12 s, for the tile and the row's background alike.
    property real hoverAmount: rowHovered ? 1 : 0
    Behavior on hoverAmount {
        NumberAnimation {
            duration: 120
            easing.type: Easing.OutQuad
        }
    }

    hoverEnabled: true
    leftPadding: 6
    rightPadding: 6
    opacity: available ? 1.0 : 0.5
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    onClicked: {
        if (row.available)
            row.activated();
    }

    ThemedToolTip {
        objectName: "unavailableToolTip"
        // Under the texts, where the cut subtitle is.
        x: row.leftPadding + rowLayout.x + textColumn.x - leftPadding
        text: row.unavailableReason !== "" ? row.unavailableReason : (row.subtitle ?? row.info.tagline)
        visible: !row.available && row.rowHovered
    }

    contentItem: Item {
        implicitWidth: 36 + 24 + 120
        implicitHeight: 36 + 16

        Rectangle {
            anchors.fill: parent
            radius: 10
            color: Theme.textAt(row.available ? 0.05 * row.hoverAmount : 0)
        }

        RowLayout {
            id: rowLayout
            anchors.fill: parent
            anchors.leftMargin: 12
            anchors.rightMargin: 12
            anchors.topMargin: 8
            anchors.bottomMargin: 8
            spacing: 12

            Rectangle {
                objectName: "iconTile"
                implicitWidth: 36
                implicitHeight: 36
                radius: 10
                color: Theme.textAt(0.06 + 0.04 * row.hoverAmount)

                SymbolIcon {
                    anchors.centerIn: parent
                    symbol: row.info.symbol
                    size: 15
                    color: Theme.secondary
                }
            }

            ColumnLayout {
                id: textColumn
                Layout.fillWidth: true
                spacing: 2

                Text {
                    objectName: "workflowName"
                    Layout.fillWidth: true
                    text: row.customName ?? row.info.builtInName
                    font: Theme.font(13, Font.Medium)
                    color: row.available ? Theme.primary : Theme.tertiary
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Text {
                    objectName: "workflowSubtitle"
                    Layout.fillWidth: true
                    text: row.subtitle ?? row.info.tagline
                    font: Theme.font(11, Font.Normal)
                    color: row.available ? Theme.secondary : Theme.quaternary
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }

            HotkeyBadge {
                objectName: "hotkeyBadge"
                label: row.info.hotkeyLabel
                // The row's fade dims it with the texts; a second fade would leave it unreadable.
                enabled: row.available
            }
        }
    }
}
