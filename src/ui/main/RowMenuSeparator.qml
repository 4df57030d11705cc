// The line between groups of a row's menu, in the style kit's border colour.
import QtQuick
import QtQuick.Controls.Basic
import Kestrify.Ui

MenuSeparator {
    topPadding: 4
    bottomPadding: 4
    contentItem: Rectangle {
        implicitHeight: 1
        color: GlassTheme.glassBorder
    }
    Accessible.ignored: true
}
