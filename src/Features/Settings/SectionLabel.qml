import QtQuick
import Dictane

// The heading that opens every section of the settings tabs: its text in capitals, small and
// medium, in the secondary style.
Text {
    font: Theme.font(11, Font.Medium)
    font.capitalization: Font.AllUppercase
    color: Theme.secondary
}
