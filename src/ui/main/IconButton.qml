// A plain button whose label is a symbol: no bezel, no background of its own. A real
// control: reached by Tab (not focused by a click), pressed by Space or Enter, named for
// screen readers by `text` (required: a symbol alone says nothing to them).
import QtQuick
import QtQuick.Controls.Basic
import Kestrify.Ui

AbstractButton {
    id: button
    property alias symbol: icon.symbol
    property alias size: icon.size
    property alias color: icon.color

    focusPolicy: Qt.TabFocus
    padding: 0
    implicitWidth: icon.width
    implicitHeight: icon.height
    opacity: pressed ? 0.6 : 1
    display: AbstractButton.IconOnly

    Accessible.role: Accessible.Button
    Accessible.name: text

    contentItem: Item {
        implicitWidth: icon.width
        implicitHeight: icon.height
        SymbolIcon {
            id: icon
            anchors.centerIn: parent
        }
    }
    background: null

    Keys.onReturnPressed: event => button.activateByKey(event)
    Keys.onEnterPressed: event => button.activateByKey(event)
    function activateByKey(event) {
        if (!event.isAutoRepeat)
            button.clicked();
    }

    FocusRing {
        controlRadius: button.width / 2
    }
}
