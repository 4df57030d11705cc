// The on/off switch of a settings row: a rounded track with a white knob, blue when on.
import QtQuick
import QtQuick.Controls
import Kestrify.Ui

Switch {
    id: control

    text: ""
    padding: 0
    spacing: 0
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.CheckBox
    Keys.onReturnPressed: { toggle(); toggled() }
    Keys.onEnterPressed: { toggle(); toggled() }
    implicitWidth: indicator.implicitWidth
    implicitHeight: indicator.implicitHeight

    indicator: Rectangle {
        implicitWidth: 38
        implicitHeight: 22
        x: control.leftPadding
        anchors.verticalCenter: parent.verticalCenter
        radius: height / 2
        color: control.checked ? Qt.rgba(0.04, 0.52, 1, 1) : (GlassTheme.light ? Qt.rgba(0, 0, 0, 0.12) : Qt.rgba(1, 1, 1, 0.22))
        border.color: GlassTheme.light ? Qt.rgba(0, 0, 0, control.checked ? 0 : 0.35) : Qt.rgba(1, 1, 1, control.checked ? 0 : 0.3)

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

        FocusRing {
            control: control
            controlRadius: 11
        }
    }

    contentItem: Item {}
}
