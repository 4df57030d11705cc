// The filter tabs: one equal-width button per title on a glass card; the chosen one
// carries the accent gradient.
import QtQuick
import QtQuick.Templates as T
import QtQuick.Layouts
import Kestrify.Ui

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

            // A tab: reached by Tab, chosen by a click, Space or Enter.
            T.TabButton {
                id: tab
                required property int index
                required property string modelData
                readonly property bool selected: selector.selectedTab === index

                objectName: "tab" + index
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                implicitHeight: label.implicitHeight + 24
                focusPolicy: Qt.TabFocus
                padding: 0
                text: modelData
                checkable: false
                checked: selected

                Accessible.name: modelData

                background: AccentGradient {
                    visible: tab.selected
                }
                contentItem: Item {
                    Text {
                        id: label
                        anchors.centerIn: parent
                        width: Math.min(implicitWidth, tab.width)
                        elide: Text.ElideRight
                        text: tab.modelData
                        font.pixelSize: 13
                        font.weight: Font.DemiBold
                        color: tab.selected ? GlassTheme.textOnAccent : GlassTheme.textSecondary
                        Accessible.ignored: true
                    }
                }
                onClicked: selector.tabSelected(tab.index)
                Keys.onReturnPressed: tab.clicked()
                Keys.onEnterPressed: tab.clicked()

                FocusRing {
                    controlRadius: 4
                    gap: -2
                }
            }
        }
    }
}
