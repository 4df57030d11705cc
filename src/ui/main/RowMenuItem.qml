// An entry of a row's menu in the style kit's colours, dark or light: the kit's text on
// the menu's backdrop, a tint of the focus colour under the highlighted entry, and the
// focus ring around it while the keyboard moves through the menu.
import QtQuick
import QtQuick.Controls.Basic
import Kestrify.Ui

MenuItem {
    id: item
    // Set by the menu: it was opened from the keyboard, so its highlight is the focus.
    property bool keyboardOpened: false

    Accessible.role: Accessible.MenuItem
    Accessible.name: text

    implicitWidth: Math.max(label.implicitWidth + leftPadding + rightPadding, 180)
    implicitHeight: 30
    leftPadding: 14
    rightPadding: 14

    contentItem: Text {
        id: label
        text: item.text
        font.pixelSize: 13
        color: item.enabled ? GlassTheme.textPrimary
                            : Qt.rgba(GlassTheme.textPrimary.r, GlassTheme.textPrimary.g, GlassTheme.textPrimary.b, 0.45)
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        Accessible.ignored: true
    }
    background: Rectangle {
        implicitHeight: 30
        radius: 6
        color: item.highlighted && item.enabled
               ? Qt.rgba(GlassTheme.focusRing.r, GlassTheme.focusRing.g, GlassTheme.focusRing.b, GlassTheme.light ? 0.16 : 0.22)
               : "transparent"
        FocusRing {
            control: item
            controlRadius: 6
            gap: 0
            visible: item.highlighted && item.enabled && (item.visualFocus || item.keyboardOpened)
        }
    }
}
