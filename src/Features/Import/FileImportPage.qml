import QtQuick
import Dictane

// Not built yet.
PlaceholderPage {
    title: "Audio-Datei importieren"
}
