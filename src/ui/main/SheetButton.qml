// A sheet's text button: glass, or the accent gradient for the main action. Reached by
// Tab (not focused by a click), pressed by Space or Enter.
import QtQuick
import QtQuick.Controls.Basic
import Kestrify.Ui

AbstractButton {
    id: button
    property bool prominent: false
    property color textColor: prominent ? GlassTheme.textOnAccent : Qt.rgba(GlassTheme.textPrimary.r, GlassTheme.textPrimary.g, GlassTheme.textPrimary.b, 0.85)

    focusPolicy: Qt.TabFocus
    padding: 0
    implicitWidth: label.implicitWidth + 32
    implicitHeight: label.implicitHeight + 20
    opacity: pressed ? 0.6 : 1

    Accessible.role: Accessible.Button
    Accessible.name: text

    background: Item {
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
    }
    contentItem: Item {
        Text {
            id: label
            anchors.centerIn: parent
            width: Math.min(implicitWidth, button.width - 12)
            text: button.text
            elide: Text.ElideRight
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: button.textColor
            Accessible.ignored: true
        }
    }

    Keys.onReturnPressed: event => { if (!event.isAutoRepeat) button.clicked(); }
    Keys.onEnterPressed: event => { if (!event.isAutoRepeat) button.clicked(); }

    FocusRing {
        controlRadius: 10
    }
}
