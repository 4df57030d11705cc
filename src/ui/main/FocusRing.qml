// The ring drawn around a control while it has the keyboard's focus (Tab, Backtab or a
// shortcut; never after a click): two points of the kit's focus colour just outside
// the control's edge. Put it inside the control it marks.
import QtQuick
import Kestrify.Ui

Rectangle {
    id: ring
    // The control whose focus it shows; its parent unless set (then the ring is drawn
    // around its parent, which must cover the control).
    property Item control: parent
    // Corner radius of the control's own shape; the ring follows it at its distance.
    property real controlRadius: 6
    property real gap: 2

    objectName: "focusRing"
    x: -gap - border.width
    y: -gap - border.width
    width: parent ? parent.width + 2 * (gap + border.width) : 0
    height: parent ? parent.height + 2 * (gap + border.width) : 0
    z: 100
    radius: controlRadius + gap + border.width
    color: "transparent"
    border.width: 2
    border.color: GlassTheme.focusRing
    // A control shows its keyboard focus by visualFocus; a text field by its focus reason.
    visible: control !== null && control.activeFocus
             && (control.visualFocus === true
                 || (control.visualFocus === undefined && (control.focusReason === Qt.TabFocusReason
                     || control.focusReason === Qt.BacktabFocusReason || control.focusReason === Qt.ShortcutFocusReason)))
    Accessible.ignored: true
}
