import QtQuick
import QtQuick.Layouts
import Dictane

// One section of a settings tab: its heading, then its rows, leading-aligned.
ColumnLayout {
    property alias title: heading.text

    spacing: 10

    SectionLabel {
        id: heading
    }
}
