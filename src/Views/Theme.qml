pragma Singleton
import QtQuick

// The look every page shares, taken from the desktop's palette and followed when it changes:
// the type scale, the text styles (the palette's text at falling opacities), the named colours in
// their light and dark forms, and the surfaces behind cards and headers.
QtObject {
    id: theme

    readonly property SystemPalette palette: SystemPalette {
        colorGroup: SystemPalette.Active
    }

    // Dark when the window colour is dark; the named colours switch to their dark forms.
    readonly property bool dark: palette.window.hslLightness < 0.5

    // Sizes in the pages are points of the popover, one point to a pixel at 96 dpi. Fonts take
    // them through points(), so that 10.5 stays apart from 11.
    function points(size: real): real {
        return size * 0.75;
    }

    function font(size: real, weight: int): font {
        return Qt.font({ pointSize: points(size), weight: weight });
    }

    // The text styles. The lower ones stay readable on both backgrounds.
    readonly property color text: palette.windowText
    readonly property real primaryOpacity: 0.9
    readonly property real secondaryOpacity: 0.64
    readonly property real tertiaryOpacity: 0.48
    readonly property real quaternaryOpacity: 0.38
    readonly property color primary: textAt(primaryOpacity)
    readonly property color secondary: textAt(secondaryOpacity)
    readonly property color tertiary: textAt(tertiaryOpacity)
    readonly property color quaternary: textAt(quaternaryOpacity)

    // The text colour at an opacity: fills and borders that say "primary at 0.06".
    function textAt(opacity: real): color {
        return Qt.rgba(text.r, text.g, text.b, opacity);
    }

    // The named colours, light and dark.
    readonly property color green: dark ? "#30d158" : "#28a745"
    readonly property color orange: dark ? "#ff9f0a" : "#f08c00"
    readonly property color blue: dark ? "#0a84ff" : "#007aff"
    readonly property color red: dark ? "#ff453a" : "#e5352b"
    readonly property color purple: dark ? "#bf5af2" : "#a550d6"
    readonly property color cyan: dark ? "#64d2ff" : "#1fa2d6"
    readonly property color indigo: dark ? "#5e5ce6" : "#5856d6"
    readonly property color teal: dark ? "#40c8e0" : "#2aa3b8"

    // A named colour by its name ("green", "teal", ...), as the workflow catalog gives it.
    function named(name: string): color {
        switch (name) {
        case "green": return green;
        case "orange": return orange;
        case "blue": return blue;
        case "red": return red;
        case "purple": return purple;
        case "cyan": return cyan;
        case "indigo": return indigo;
        case "teal": return teal;
        }
        return primary;
    }

    function namedAt(name: string, opacity: real): color {
        const c = named(name);
        return Qt.rgba(c.r, c.g, c.b, opacity);
    }

    // Surfaces: the popover's background and the lighter one behind controls and headers.
    readonly property color windowBackground: palette.window
    readonly property color controlBackground: palette.base
    // What floats above the page (tooltips, menus, a switch's knob): white on light desktops, a
    // lighter grey than the window on dark ones.
    readonly property color raisedBackground: dark ? Qt.lighter(palette.window, 1.45) : palette.base
    // The hairline around the popover, clear of both a light and a dark desktop.
    readonly property color windowBorder: textAt(dark ? 0.2 : 0.24)
    // The fill of a standard push button at rest, under the pointer and pressed.
    readonly property color buttonFill: dark ? textAt(0.14) : palette.base
    readonly property color buttonHoverFill: dark ? textAt(0.18) : Qt.darker(palette.base, 1.03)
    readonly property color buttonPressedFill: dark ? textAt(0.26) : Qt.darker(palette.base, 1.1)
    // Controls that cannot be used now fade to this.
    readonly property real disabledOpacity: 0.45
}
