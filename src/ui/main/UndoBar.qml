// The bar at the bottom of the list while a cancel can still be undone:
// "Cancelled NAME" and an Undo button.
import QtQuick
import QtQuick.Layouts

Rectangle {
    id: bar
    property string message: ""
    signal undoRequested()

    implicitWidth: Math.min(message_.implicitWidth + undo.implicitWidth + 48, 520)
    implicitHeight: 48
    radius: 12
    color: Qt.rgba(0.09, 0.08, 0.16, 0.94)
    border.width: 1
    border.color: GlassTheme.glassBorder

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 8
        spacing: 16

        Text {
            id: message_
            objectName: "undoMessage"
            text: bar.message
            elide: Text.ElideMiddle
            maximumLineCount: 1
            font.pixelSize: 13
            color: "white"
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            Layout.alignment: Qt.AlignVCenter
        }
        SheetButton {
            id: undo
            objectName: "undoButton"
            text: "Undo"
            prominent: true
            Layout.alignment: Qt.AlignVCenter
            Layout.preferredHeight: 32
            onClicked: bar.undoRequested()
        }
    }
}
