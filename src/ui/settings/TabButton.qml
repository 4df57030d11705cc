// One tab: its whole rectangle reacts to clicks; the selected one has the accent gradient.
// Reached by Tab, chosen by a click, Space or Enter.
import QtQuick
import QtQuick.Templates as T
import Kestrify.Ui

T.TabButton {
    id: button

    property string title
    property bool isSelected: false

    // The tab was chosen (the toolkit takes the name `action`).
    signal chosen()

    implicitHeight: label.implicitHeight + 20
    focusPolicy: Qt.TabFocus
    padding: 0
    text: title
    checkable: false
    checked: isSelected

    Accessible.name: title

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
    onClicked: {
        if (!button.activeFocus)
            button.forceActiveFocus()
        button.chosen()
    }
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    FocusRing {
        controlRadius: 4
        gap: -2
    }
}
