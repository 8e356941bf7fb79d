import QtQuick
import QtQuick.Layouts
import Dictane

// One control of a settings section under its caption.
ColumnLayout {
    property alias caption: captionText.text

    Layout.fillWidth: true
    spacing: 8

    Text {
        id: captionText

        font: Theme.font(11, Font.Normal)
        color: Theme.secondary
    }
}
