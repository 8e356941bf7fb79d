import QtQuick
import Dictane

// Not built yet.
PlaceholderPage {
    title: "Einstellungen"
}
