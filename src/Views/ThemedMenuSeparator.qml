import QtQuick
import QtQuick.Templates as T
import Dictane

// The line between groups of a ThemedMenu's entries.
T.MenuSeparator {
    implicitWidth: contentItem.implicitWidth + leftPadding + rightPadding
    implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
    leftPadding: 8
    rightPadding: 8
    topPadding: 4
    bottomPadding: 4

    contentItem: Rectangle {
        implicitWidth: 40
        implicitHeight: 1
        color: Theme.textAt(0.1)
    }
}
