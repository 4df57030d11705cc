// The bar at the bottom of the list while a cancel can still be undone:
// "Cancelled NAME" and an Undo button, on the kit's dense backdrop (dark or light).
// Screen readers hear it as an alert; the Undo button is reached by Tab.
import QtQuick
import QtQuick.Layouts
import Kestrify.Ui

Rectangle {
    id: bar
    property string message: ""
    signal undoRequested()

    // Gives the Undo button the keyboard's focus, with its ring when asked.
    function focusUndo(withRing) {
        undo.forceActiveFocus(withRing ? Qt.TabFocusReason : Qt.OtherFocusReason);
    }
    readonly property bool undoFocused: undo.activeFocus
    readonly property bool undoShowsRing: undo.visualFocus

    implicitWidth: Math.min(message_.implicitWidth + undo.implicitWidth + 48, 520)
    implicitHeight: 48
    radius: 12
    color: GlassTheme.hudWindowMaterial
    border.width: 1
    border.color: GlassTheme.glassBorder

    Accessible.role: Accessible.AlertMessage
    Accessible.name: message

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
            color: GlassTheme.textPrimary
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            Layout.alignment: Qt.AlignVCenter
            Accessible.ignored: true
        }
        SheetButton {
            id: undo
            objectName: "undoButton"
            text: "Undo"
            Accessible.description: bar.message
            prominent: true
            Layout.alignment: Qt.AlignVCenter
            Layout.preferredHeight: 32
            onClicked: bar.undoRequested()
        }
    }
}
