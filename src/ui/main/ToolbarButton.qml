// A header button: a symbol at size 20 in the kit's symbol colour at 0.8; its press is its
// `clicked` (a control's `icon` and `action` are taken by the toolkit, so the symbol is
// `symbol` and the action the handler).
import QtQuick
import Kestrify.Ui

IconButton {
    size: 20
    color: Qt.rgba(GlassTheme.symbolPrimary.r, GlassTheme.symbolPrimary.g, GlassTheme.symbolPrimary.b, 0.8)
}
