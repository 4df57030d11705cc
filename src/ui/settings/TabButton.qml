// One tab: its whole rectangle reacts to clicks; the selected one has the accent gradient.
// Reached by Tab, chosen by a click, Space or Enter.
import QtQuick
import QtQuick.Controls
import Kestrify.Ui

AbstractButton {
    id: button

    property string title
    property bool isSelected: false

    signal action()

    implicitHeight: label.implicitHeight + 20
    focusPolicy: Qt.TabFocus
    padding: 0
    text: title

    Accessible.role: Accessible.PageTab
    Accessible.name: title
    Accessible.checkable: true
    Accessible.checked: isSelected
    Accessible.selected: isSelected

    background: AccentGradient {
        visible: button.isSelected
    }

    contentItem: Item {
        Text {
            id: label
            anchors.centerIn: parent
            text: button.title
            color: button.isSelected ? GlassTheme.textOnAccent : GlassTheme.textSecondary
            font.pixelSize: 14
            font.weight: Font.DemiBold
            Accessible.ignored: true
        }
    }

    // Taking the focus first ends a field's edit on the page being left.
    onClicked: choose()
    Keys.onReturnPressed: choose()
    Keys.onEnterPressed: choose()
    function choose() {
        if (!button.activeFocus)
            button.forceActiveFocus()
        button.action()
    }

    FocusRing {
        controlRadius: 4
        gap: -2
    }
}
