// The glass card drawn behind a view: a thin frosted veil, the light glass fill and
// a one-point border, all with the same rounded corners. Fill the decorated view.
import QtQuick

Item {
    property real cornerRadius: 16
    // Carried along; it does not change the drawing.
    property real blur: 20

    Rectangle {
        anchors.fill: parent
        radius: parent.cornerRadius
        color: GlassTheme.ultraThinMaterial
    }
    Rectangle {
        anchors.fill: parent
        radius: parent.cornerRadius
        color: GlassTheme.glassLight
    }
    Rectangle {
        anchors.fill: parent
        radius: parent.cornerRadius
        color: "transparent"
        border.width: 1
        border.color: GlassTheme.glassBorder
    }
}
