// The three tabs on one glass card; the tabs share its width equally.
import QtQuick

Item {
    id: bar

    required property int selectedTab
    required property var tabs

    signal selectTab(int index)

    implicitHeight: card.height + 20

    Item {
        id: card
        anchors {
            left: parent.left
            right: parent.right
            top: parent.top
            leftMargin: 30
            rightMargin: 30
            topMargin: 20
        }
        height: buttons.implicitHeight

        GlassMorphic {
            anchors.fill: parent
            cornerRadius: 16
            blur: 20
        }

        Row {
            id: buttons
            anchors.fill: parent
            spacing: 0

            Repeater {
                model: bar.tabs

                TabButton {
                    required property int index
                    required property string modelData
                    objectName: "tab" + index
                    width: buttons.width / bar.tabs.length
                    title: modelData
                    isSelected: index === bar.selectedTab
                    onChosen: bar.selectTab(index)
                }
            }
        }
    }
}
