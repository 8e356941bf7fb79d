import QtQuick
import QtQuick.Layouts
import Dictane

// A note on a page about the file behind it: a damaged history that was kept aside, saves of the
// history or of the settings that fail. Shown while its text is not empty; "Ausblenden" only where
// the notice may be dismissed.
Rectangle {
    id: notice

    required property string text
    property bool dismissable: false

    signal dismissed

    visible: notice.text !== ""
    implicitHeight: row.implicitHeight + 20
    radius: 8
    color: Theme.namedAt("orange", 0.08)
    border.color: Theme.namedAt("orange", 0.12)
    border.width: 0.5

    RowLayout {
        id: row

        anchors.fill: parent
        anchors.margins: 10
        spacing: 8

        SymbolIcon {
            Layout.alignment: Qt.AlignTop
            symbol: "exclamationmark.triangle.fill"
            size: 12
            color: Theme.orange
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 6

            PageText {
                objectName: "noticeText"
                Layout.fillWidth: true
                // The text names a path, which is shown as it is, on a line of its own where it
                // does not fit beside the words before it.
                text: TextWrap.keepPathsWhole(notice.text)
                textFormat: Text.PlainText
                font: Theme.font(11, Font.Normal)
                color: Theme.primary
                wrapMode: Text.Wrap
            }
            SubtleButton {
                objectName: "dismissNoticeButton"
                visible: notice.dismissable
                Layout.alignment: Qt.AlignRight
                text: "Ausblenden"
                size: 10.5
                weight: Font.Medium
                textColor: Theme.secondary
                onClicked: notice.dismissed()
            }
        }
    }
}
