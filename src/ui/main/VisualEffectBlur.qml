// The window's translucent backdrop. Where no compositor blur is at hand it is a
// dense, dark translucent layer; its owner sets its opacity.
import QtQuick

Item {
    // Material and blending mode as numbered by the backdrop this layer stands for.
    property int material: 13
    property int blendingMode: 0

    Rectangle {
        anchors.fill: parent
        color: GlassTheme.hudWindowMaterial
    }
}
