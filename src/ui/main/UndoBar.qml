// The bar at the bottom of the window while a cancel can still be undone:
// "Cancelled NAME" and an Undo button.
import QtQuick

Rectangle {
    id: bar
    property string message: ""
    signal undoRequested()

    implicitWidth: Math.min(row.implicitWidth + 32, 520)
    implicitHeight: 44
    radius: 12
    color: Qt.rgba(0.09, 0.08, 0.16, 0.94)
    border.width: 1
    border.color: GlassTheme.glassBorder

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 16

        Text {
            objectName: "undoMessage"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, bar.width - undo.width - 48)
            text: bar.message
            elide: Text.ElideMiddle
            font.pixelSize: 13
            color: "white"
        }
        SheetButton {
            id: undo
            objectName: "undoButton"
            anchors.verticalCenter: parent.verticalCenter
            text: "Undo"
            prominent: true
            implicitHeight: 30
            onClicked: bar.undoRequested()
        }
    }
}
