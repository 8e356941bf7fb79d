import QtQuick
import Dictane

// One icon of the Symbols table, drawn at a size of the type scale.
Text {
    required property string symbol
    property real size: 13

    text: Symbols.glyph(symbol)
    font.family: Symbols.fontFamily
    // The icon font draws its glyphs a little inside the em square: a touch larger matches the
    // text beside it.
    font.pointSize: Theme.points(size * 1.15)
    color: Theme.primary
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
}
