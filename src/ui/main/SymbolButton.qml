// A plain button whose label is a symbol: no bezel, no background of its own.
import QtQuick

Item {
    id: button
    property alias symbol: icon.symbol
    property alias size: icon.size
    property alias color: icon.color
    readonly property alias pressed: area.pressed
    signal clicked()

    implicitWidth: icon.width
    implicitHeight: icon.height
    opacity: enabled ? (area.pressed ? 0.6 : 1) : 0.4

    SymbolIcon {
        id: icon
        anchors.centerIn: parent
    }
    MouseArea {
        id: area
        anchors.fill: parent
        onClicked: button.clicked()
    }
}
