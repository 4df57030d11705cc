// A small chevron in a 24 x 14 frame, no bezel; reached by Tab, pressed by Space or Enter.
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl as ControlsImpl
import Kestrify.Ui

AbstractButton {
    id: button

    property string symbol

    implicitWidth: 24
    implicitHeight: 14
    focusPolicy: Qt.TabFocus
    Accessible.role: Accessible.Button
    Accessible.name: text
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    // The bundled drawing always: theme arrows are too heavy at this size.
    contentItem: Item {
        ControlsImpl.IconImage {
            anchors.centerIn: parent
            source: "qrc:/Kestrify/Ui/icons/" + button.symbol + ".svg"
            color: GlassTheme.symbolSecondary
            width: 10
            height: 10
            sourceSize: Qt.size(10, 10)
        }
    }

    FocusRing {
        controlRadius: 3
        gap: 0
    }
}
