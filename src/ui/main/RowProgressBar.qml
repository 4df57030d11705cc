// The thin bar along the bottom of a running or paused row: how much of the file is in.
import QtQuick

Rectangle {
    id: bar
    // 0...1
    property real progress: 0

    implicitHeight: 3
    radius: height / 2
    color: GlassTheme.glassLight

    Rectangle {
        objectName: "rowProgressFill"
        width: Math.round(bar.width * Math.max(0, Math.min(1, bar.progress)))
        height: parent.height
        radius: parent.radius
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: GlassTheme.systemPurple }
            GradientStop { position: 1; color: GlassTheme.systemCyan }
        }
    }
}
