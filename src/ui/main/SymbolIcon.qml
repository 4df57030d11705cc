// A named symbol in one colour: the icon theme's image when the theme has one,
// else the bundled drawing.
import QtQuick
import Kestrify.Ui
import QtQuick.Controls.impl as ControlsImpl

ControlsImpl.IconImage {
    property string symbol
    // Point size of the symbol, as for a glyph of the system font.
    property real size: 20

    name: ViewHelpers.themeIconName(symbol)
    source: ViewHelpers.fallbackIconUrl(symbol)
    color: "white"
    width: size
    height: size
    sourceSize: Qt.size(size, size)
    fillMode: Image.PreserveAspectFit
}
