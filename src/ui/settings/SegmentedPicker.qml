// A segmented control: one segment per choice, the current one highlighted.
import QtQuick

Rectangle {
    id: picker

    property var choices: []
    property string current

    signal activated(string choice)

    implicitWidth: 200
    implicitHeight: 24
    radius: 6
    color: Qt.rgba(1, 1, 1, 0.1)
    border.color: Qt.rgba(1, 1, 1, 0.25)

    Row {
        anchors.fill: parent
        anchors.margins: 2

        Repeater {
            model: picker.choices

            Rectangle {
                id: segment
                required property int index
                required property string modelData
                readonly property bool selected: modelData === picker.current

                objectName: "segment" + modelData
                width: parent.width / picker.choices.length
                height: parent.height
                radius: 4
                color: selected ? Qt.rgba(1, 1, 1, 0.32) : "transparent"

                Text {
                    anchors.centerIn: parent
                    text: segment.modelData
                    color: "white"
                    font.pixelSize: 12
                    font.weight: segment.selected ? Font.DemiBold : Font.Normal
                }

                MouseArea {
                    anchors.fill: parent
                    onClicked: picker.activated(segment.modelData)
                }
            }
        }
    }
}
