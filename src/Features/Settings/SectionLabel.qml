import QtQuick
import Dictane

// The small heading that opens every settings section, shown in capitals.
Text {
    font.pointSize: Theme.points(11)
    font.weight: Font.Medium
    font.capitalization: Font.AllUppercase
    color: Theme.secondary
}
