// The filter tabs: one equal-width button per title on a glass card; the chosen one
// carries the accent gradient.
import QtQuick
import QtQuick.Layouts

Item {
    id: selector
    property int selectedTab: 0
    property var tabs: []
    signal tabSelected(int index)

    implicitHeight: row.implicitHeight

    GlassMorphic {
        anchors.fill: parent
        cornerRadius: 16
        blur: 20
    }
    RowLayout {
        id: row
        anchors.fill: parent
        spacing: 0

        Repeater {
            model: selector.tabs

            Item {
                id: tab
                required property int index
                required property string modelData
                readonly property bool selected: selector.selectedTab === index

                objectName: "tab" + index
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                implicitHeight: label.implicitHeight + 24

                AccentGradient {
                    anchors.fill: parent
                    visible: tab.selected
                }
                Text {
                    id: label
                    anchors.centerIn: parent
                    width: Math.min(implicitWidth, tab.width)
                    elide: Text.ElideRight
                    text: tab.modelData
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: tab.selected ? "white" : GlassTheme.textSecondary
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: selector.tabSelected(tab.index)
                }
            }
        }
    }
}
