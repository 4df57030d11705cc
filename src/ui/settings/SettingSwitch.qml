// The on/off switch of a settings row: a rounded track with a white knob, blue when on.
import QtQuick
import QtQuick.Controls

Switch {
    id: control

    text: ""
    padding: 0
    spacing: 0
    focusPolicy: Qt.StrongFocus
    implicitWidth: indicator.implicitWidth
    implicitHeight: indicator.implicitHeight

    indicator: Rectangle {
        implicitWidth: 38
        implicitHeight: 22
        x: control.leftPadding
        anchors.verticalCenter: parent.verticalCenter
        radius: height / 2
        color: control.checked ? Qt.rgba(0.04, 0.52, 1, 1) : Qt.rgba(1, 1, 1, 0.22)
        border.color: Qt.rgba(1, 1, 1, control.checked ? 0 : 0.3)

        Behavior on color { ColorAnimation { duration: 120 } }

        Rectangle {
            width: 18
            height: 18
            radius: 9
            y: 2
            x: control.checked ? parent.width - width - 2 : 2
            color: control.down ? "#e6e6e6" : "white"

            Behavior on x { NumberAnimation { duration: 120 } }
        }
    }

    contentItem: Item {}
}
