// A segmented control: one segment per choice, the current one highlighted. Each
// segment is a radio button for screen readers, reached by Tab and chosen by Space or Enter.
import QtQuick
import QtQuick.Templates as T
import Kestrify.Ui

Rectangle {
    id: picker

    property var choices: []
    property string current

    signal activated(string choice)

    implicitWidth: 200
    implicitHeight: 24
    radius: 6
    color: GlassTheme.light ? Qt.rgba(1, 1, 1, 0.6) : Qt.rgba(1, 1, 1, 0.1)
    border.color: GlassTheme.light ? Qt.rgba(0, 0, 0, 0.2) : Qt.rgba(1, 1, 1, 0.25)
    // Its name for screen readers; the row's title.
    property string accessibleName
    Accessible.role: Accessible.Grouping
    Accessible.name: accessibleName

    Row {
        anchors.fill: parent
        anchors.margins: 2

        Repeater {
            model: picker.choices

            T.RadioButton {
                id: segment
                required property int index
                required property string modelData
                readonly property bool selected: modelData === picker.current

                objectName: "segment" + modelData
                width: parent.width / picker.choices.length
                height: parent.height
                focusPolicy: Qt.TabFocus
                padding: 0
                text: modelData
                checkable: false
                autoExclusive: false
                checked: selected
                indicator: null

                Accessible.name: modelData

                background: Rectangle {
                    radius: 4
                    color: segment.selected ? (GlassTheme.light ? Qt.rgba(0.08, 0.07, 0.14, 0.14) : GlassTheme.accentGradientEnd) : "transparent"
                }
                contentItem: Item {
                    Text {
                        anchors.centerIn: parent
                        text: segment.modelData
                        color: GlassTheme.textPrimary
                        font.pixelSize: 12
                        font.weight: segment.selected ? Font.DemiBold : Font.Normal
                        Accessible.ignored: true
                    }
                }

                onClicked: picker.activated(segment.modelData)
                Keys.onReturnPressed: segment.clicked()
                Keys.onEnterPressed: segment.clicked()

                FocusRing {
                    controlRadius: 4
                    gap: 0
                }
            }
        }
    }
}
