// The shared palette: two gradients, the glass and text colours, the named colours
// and the faces used by every window.
pragma Singleton
import QtQuick
import Kestrify.Ui

QtObject {
    // primaryGradient: top-leading to bottom-trailing corner.
    readonly property color primaryGradientStart: Qt.rgba(0.4, 0.2, 0.8, 1)
    readonly property color primaryGradientEnd: Qt.rgba(0.2, 0.6, 0.9, 1)
    // accentGradient: middle of the leading edge to middle of the trailing edge.
    readonly property color accentGradientStart: Qt.rgba(0.8, 0.2, 0.6, 1)
    readonly property color accentGradientEnd: Qt.rgba(0.4, 0.2, 0.8, 1)

    readonly property color glassLight: Qt.rgba(1, 1, 1, 0.1)
    readonly property color glassMedium: Qt.rgba(1, 1, 1, 0.05)
    readonly property color glassBorder: Qt.rgba(1, 1, 1, 0.2)
    readonly property color textPrimary: Qt.rgba(1, 1, 1, 1)
    readonly property color textSecondary: Qt.rgba(1, 1, 1, 0.7)
    readonly property color textTertiary: Qt.rgba(1, 1, 1, 0.5)

    readonly property color systemPurple: "#bf5af2"
    readonly property color systemCyan: "#64d2ff"
    readonly property color systemBlue: "#0a84ff"
    readonly property color systemPink: "#ff375f"
    readonly property color systemRed: "#ff453a"
    readonly property color systemGray: "#8e8e93"

    // The faint, light veil standing for a thin frosted material.
    readonly property color ultraThinMaterial: Qt.rgba(0.92, 0.92, 1.0, 0.04)
    // The dark, dense backdrop of a heads-up window.
    readonly property color hudWindowMaterial: Qt.rgba(0.10, 0.10, 0.13, 0.94)

    readonly property string systemFontFamily: Qt.application.font.family
    readonly property string roundedFontFamily: ViewHelpers.roundedFontFamily
}
