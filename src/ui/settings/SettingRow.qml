// A settings row on a glass card: title, optional subtitle, and its control at the trailing edge.
import QtQuick
import QtQuick.Layouts

Item {
    id: row

    property string title
    // Empty: no second line.
    property string subtitle
    default property alias content: layout.data

    implicitWidth: layout.implicitWidth + 32
    implicitHeight: layout.implicitHeight + 32

    GlassMorphic {
        anchors.fill: parent
        cornerRadius: 16
        blur: 20
    }

    RowLayout {
        id: layout
        anchors.fill: parent
        anchors.margins: 16

        Column {
            Layout.alignment: Qt.AlignVCenter
            spacing: 4

            Text {
                text: row.title
                color: "white"
                font.pixelSize: 14
                font.weight: Font.DemiBold
            }
            Text {
                objectName: "subtitle"
                visible: row.subtitle.length > 0
                text: row.subtitle
                color: GlassTheme.textSecondary
                font.pixelSize: 12
            }
        }

        Item {
            Layout.fillWidth: true
        }
    }
}
