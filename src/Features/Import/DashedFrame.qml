import QtQuick
import QtQuick.Shapes
import Dictane

// A rounded rectangle's outline in dashes of 6 and gaps of 4 points, drawn inside its bounds.
Shape {
    id: frame

    property real radius: 12
    property real lineWidth: 1
    property color strokeColor: Theme.textAt(0.15)

    // The path runs along the middle of the line, half a line inside the edge.
    readonly property real inset: lineWidth / 2
    readonly property real r: Math.min(radius - inset, (width - lineWidth) / 2, (height - lineWidth) / 2)

    antialiasing: true

    ShapePath {
        strokeColor: frame.strokeColor
        strokeWidth: frame.lineWidth
        fillColor: "transparent"
        strokeStyle: ShapePath.DashLine
        // In line widths.
        dashPattern: [6 / frame.lineWidth, 4 / frame.lineWidth]
        capStyle: ShapePath.FlatCap
        joinStyle: ShapePath.MiterJoin

        startX: frame.inset + frame.r
        startY: frame.inset
        PathLine { x: frame.width - frame.inset - frame.r; y: frame.inset }
        PathArc { x: frame.width - frame.inset; y: frame.inset + frame.r; radiusX: frame.r; radiusY: frame.r }
        PathLine { x: frame.width - frame.inset; y: frame.height - frame.inset - frame.r }
        PathArc { x: frame.width - frame.inset - frame.r; y: frame.height - frame.inset; radiusX: frame.r; radiusY: frame.r }
        PathLine { x: frame.inset + frame.r; y: frame.height - frame.inset }
        PathArc { x: frame.inset; y: frame.height - frame.inset - frame.r; radiusX: frame.r; radiusY: frame.r }
        PathLine { x: frame.inset; y: frame.inset + frame.r }
        PathArc { x: frame.inset + frame.r; y: frame.inset; radiusX: frame.r; radiusY: frame.r }
    }
}
