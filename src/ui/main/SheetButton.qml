// A sheet's text button: glass, or the accent gradient for the main action.
import QtQuick

Item {
    id: button
    property alias text: label.text
    property bool prominent: false
    property color textColor: prominent ? "white" : Qt.rgba(1, 1, 1, 0.85)
    signal clicked()

    implicitWidth: label.implicitWidth + 32
    implicitHeight: label.implicitHeight + 20
    opacity: enabled ? (area.pressed ? 0.6 : 1) : 0.4

    AccentGradient {
        anchors.fill: parent
        radius: 10
        visible: button.prominent
    }
    Rectangle {
        anchors.fill: parent
        radius: 10
        visible: !button.prominent
        color: GlassTheme.glassLight
        border.width: 1
        border.color: GlassTheme.glassBorder
    }
    Text {
        id: label
        anchors.centerIn: parent
        width: Math.min(implicitWidth, button.width - 12)
        elide: Text.ElideRight
        font.pixelSize: 13
        font.weight: Font.DemiBold
        color: button.textColor
    }
    MouseArea {
        id: area
        anchors.fill: parent
        onClicked: button.clicked()
    }
}
