// The thin bar along the bottom of a running or paused row: how much of the file is in.
// Screen readers read it as a progress bar with its value (0...1) and percentage.
import QtQuick
import Kestrify.Ui

Rectangle {
    id: bar
    // 0...1
    property real progress: 0
    // What the accessibility layer reads as the bar's value and range.
    readonly property real value: Math.max(0, Math.min(1, progress))
    readonly property real minimumValue: 0
    readonly property real maximumValue: 1

    implicitHeight: 3
    radius: height / 2
    // Dark enough under the fill for the fill to stand out (3:1) on the dark glass.
    color: GlassTheme.light ? GlassTheme.glassLight : Qt.rgba(0, 0, 0, 0.4)

    Accessible.role: Accessible.ProgressBar
    Accessible.name: "Progress: " + Math.floor(value * 100) + " percent"

    Rectangle {
        objectName: "rowProgressFill"
        width: Math.round(bar.width * bar.value)
        height: parent.height
        radius: parent.radius
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: GlassTheme.systemPurple }
            GradientStop { position: 1; color: GlassTheme.systemCyan }
        }
    }
}
