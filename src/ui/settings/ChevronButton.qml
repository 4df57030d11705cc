// A small chevron in a 24 x 14 frame, no bezel.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl as ControlsImpl

AbstractButton {
    id: button

    property string symbol

    implicitWidth: 24
    implicitHeight: 14
    focusPolicy: Qt.NoFocus
    // The bundled drawing always: theme arrows are too heavy at this size.
    contentItem: Item {
        ControlsImpl.IconImage {
            anchors.centerIn: parent
            source: "qrc:/Kestrify/Ui/icons/" + button.symbol + ".svg"
            color: Qt.rgba(1, 1, 1, 0.7)
            width: 10
            height: 10
            sourceSize: Qt.size(10, 10)
        }
    }
}
