// A settings row on a glass card: title, optional subtitle, and its control at the trailing edge.
import QtQuick
import QtQuick.Layouts
import Kestrify.Ui

Item {
    id: row

    property string title
    // Empty: no second line.
    property string subtitle
    // Empty: no third line.
    property string note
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
                color: GlassTheme.textPrimary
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
            Text {
                objectName: "note"
                visible: row.note.length > 0
                text: row.note
                color: GlassTheme.textSecondary
                font.pixelSize: 11
            }
        }

        Item {
            Layout.fillWidth: true
        }
    }
}
