// A header button: a symbol at size 20 in the kit's symbol colour at 0.8 that calls its
// action when pressed. Its symbol is `symbol` (a control's `icon` is taken by the toolkit).
import QtQuick
import Kestrify.Ui

IconButton {
    property var action: null

    size: 20
    color: Qt.rgba(GlassTheme.symbolPrimary.r, GlassTheme.symbolPrimary.g, GlassTheme.symbolPrimary.b, 0.8)
    onClicked: {
        if (action)
            action();
    }
}
