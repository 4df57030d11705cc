// One line of the details sheet: a label and its value.
import QtQuick
import QtQuick.Layouts

RowLayout {
    property alias label: labelText.text
    property alias value: valueText.text
    property alias valueColor: valueText.color
    property alias valueObjectName: valueText.objectName
    property bool wrap: false

    spacing: 12
    Accessible.role: Accessible.StaticText
    Accessible.name: labelText.text + ": " + valueText.text

    Text {
        id: labelText
        font.pixelSize: 12
        font.weight: Font.DemiBold
        color: GlassTheme.textTertiary
        Layout.preferredWidth: 110
        Layout.alignment: Qt.AlignTop
        Accessible.ignored: true
    }
    Text {
        id: valueText
        font.pixelSize: 13
        color: GlassTheme.textPrimary
        Layout.fillWidth: true
        Layout.minimumWidth: 0
        wrapMode: parent.wrap ? Text.WrapAnywhere : Text.NoWrap
        elide: parent.wrap ? Text.ElideNone : Text.ElideMiddle
        maximumLineCount: parent.wrap ? 3 : 1
        Accessible.ignored: true
    }
}
