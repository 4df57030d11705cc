// The slider of a settings row: snaps to its steps, a white track filled in blue.
import QtQuick
import QtQuick.Controls
import Kestrify.Ui

Slider {
    id: control

    snapMode: Slider.SnapAlways
    padding: 0
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Slider

    background: Rectangle {
        x: control.leftPadding
        y: control.topPadding + control.availableHeight / 2 - height / 2
        implicitWidth: 200
        implicitHeight: 4
        width: control.availableWidth
        height: implicitHeight
        radius: 2
        color: GlassTheme.light ? Qt.rgba(0, 0, 0, 0.18) : Qt.rgba(1, 1, 1, 0.25)

        Rectangle {
            width: control.visualPosition * parent.width
            height: parent.height
            radius: 2
            color: Qt.rgba(0.04, 0.52, 1, 1)
        }
    }

    handle: Rectangle {
        x: control.leftPadding + control.visualPosition * (control.availableWidth - width)
        y: control.topPadding + control.availableHeight / 2 - height / 2
        implicitWidth: 18
        implicitHeight: 18
        radius: 9
        color: control.pressed ? "#e6e6e6" : "white"
        border.color: Qt.rgba(0, 0, 0, 0.15)
    }

    FocusRing {
        controlRadius: 9
    }
}
