// Behind a sheet: the primary gradient under the kit's sheet veil, which keeps the
// sheet's text readable on the gradient's light corner.
import QtQuick
import Kestrify.Ui

Item {
    PrimaryGradient {
        anchors.fill: parent
    }
    Rectangle {
        objectName: "sheetVeil"
        anchors.fill: parent
        color: GlassTheme.sheetVeil
    }
}
