// One tab: its whole rectangle reacts to clicks; the selected one has the accent gradient.
import QtQuick

Item {
    id: button

    property string title
    property bool isSelected: false

    signal action()

    implicitHeight: label.implicitHeight + 20

    AccentGradient {
        anchors.fill: parent
        visible: button.isSelected
    }

    Text {
        id: label
        anchors.centerIn: parent
        text: button.title
        color: button.isSelected ? "white" : GlassTheme.textSecondary
        font.pixelSize: 14
        font.weight: Font.DemiBold
    }

    MouseArea {
        anchors.fill: parent
        // Taking the focus first ends a field's edit on the page being left.
        onClicked: {
            button.forceActiveFocus()
            button.action()
        }
    }
}
