// A small chevron in a 24 x 14 frame, no bezel.
import QtQuick
import QtQuick.Controls

AbstractButton {
    id: button

    property string symbol

    implicitWidth: 24
    implicitHeight: 14
    focusPolicy: Qt.NoFocus
    contentItem: SymbolImage {
        symbol: button.symbol
        size: 10
        color: Qt.rgba(1, 1, 1, 0.7)
    }
}
