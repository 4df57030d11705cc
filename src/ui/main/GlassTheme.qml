// The shared palette: two gradients, the glass and text colours, the named colours
// and the faces used by every window, in a dark variant (white text on purple-blue
// glass) and a light one (dark text on pale glass). `light` follows the colour scheme
// worked out at launch; a host may set it before it builds its views.
pragma Singleton
import QtQuick
import Kestrify.Ui

QtObject {
    property bool light: ThemeState.light

    // primaryGradient: top-leading to bottom-trailing corner.
    readonly property color primaryGradientStart: light ? Qt.rgba(0.86, 0.82, 0.98, 1) : Qt.rgba(0.4, 0.2, 0.8, 1)
    readonly property color primaryGradientEnd: light ? Qt.rgba(0.80, 0.91, 0.99, 1) : Qt.rgba(0.2, 0.6, 0.9, 1)
    // accentGradient: middle of the leading edge to middle of the trailing edge.
    readonly property color accentGradientStart: Qt.rgba(0.8, 0.2, 0.6, 1)
    readonly property color accentGradientEnd: Qt.rgba(0.4, 0.2, 0.8, 1)

    readonly property color glassLight: light ? Qt.rgba(1, 1, 1, 0.55) : Qt.rgba(1, 1, 1, 0.1)
    readonly property color glassMedium: light ? Qt.rgba(1, 1, 1, 0.35) : Qt.rgba(1, 1, 1, 0.05)
    readonly property color glassBorder: light ? Qt.rgba(0, 0, 0, 0.14) : Qt.rgba(1, 1, 1, 0.2)
    readonly property color textPrimary: light ? Qt.rgba(0.08, 0.07, 0.14, 1) : Qt.rgba(1, 1, 1, 1)
    readonly property color textSecondary: light ? Qt.rgba(0.08, 0.07, 0.14, 0.76) : Qt.rgba(1, 1, 1, 0.92)
    readonly property color textTertiary: light ? Qt.rgba(0.08, 0.07, 0.14, 0.7) : Qt.rgba(1, 1, 1, 0.84)
    // Text and symbols on the accent gradient: white in both variants.
    readonly property color textOnAccent: "white"
    // The plain symbols of buttons and icons.
    readonly property color symbolPrimary: textPrimary
    readonly property color symbolSecondary: light ? Qt.rgba(0.08, 0.07, 0.14, 0.7) : Qt.rgba(1, 1, 1, 0.7)

    readonly property color systemPurple: light ? "#8944ab" : "#bf5af2"
    readonly property color systemCyan: light ? "#0071a4" : "#64d2ff"
    readonly property color systemBlue: light ? "#0040dd" : "#0a84ff"
    readonly property color systemPink: light ? "#d30f45" : "#ff375f"
    readonly property color systemRed: light ? "#d70015" : "#ff453a"
    readonly property color systemGray: "#8e8e93"
    // Error and destructive text: the red made readable on the kit's backdrops.
    readonly property color errorText: light ? "#b3000f" : "#ffd0cc"
    // The symbol of a button that throws work away (cancel): red, light enough on dark glass
    // (a chosen row's lighter card too).
    readonly property color destructiveSymbol: light ? systemRed : "#ffb4ad"
    // The ring around the control that has the keyboard's focus.
    readonly property color focusRing: light ? "#0040dd" : "#64d2ff"

    // The faint, light veil standing for a thin frosted material.
    readonly property color ultraThinMaterial: Qt.rgba(0.92, 0.92, 1.0, 0.04)
    // The dense backdrop of a heads-up window.
    readonly property color hudWindowMaterial: light ? Qt.rgba(0.95, 0.95, 0.97, 0.94) : Qt.rgba(0.10, 0.10, 0.13, 0.94)
    // Laid over the primary gradient behind a sheet's text, so that it stays readable
    // on the gradient's light corner.
    readonly property color sheetVeil: light ? Qt.rgba(1, 1, 1, 0.35) : Qt.rgba(0.03, 0.02, 0.10, 0.48)

    readonly property string systemFontFamily: Qt.application.font.family
    readonly property string roundedFontFamily: ViewHelpers.roundedFontFamily
}
