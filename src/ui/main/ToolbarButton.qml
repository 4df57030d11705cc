// A header button: a white symbol at size 20 that calls its action when pressed.
import QtQuick

SymbolButton {
    property string icon
    property var action: null

    symbol: icon
    size: 20
    color: Qt.rgba(1, 1, 1, 0.8)
    onClicked: {
        if (action)
            action();
    }
}
