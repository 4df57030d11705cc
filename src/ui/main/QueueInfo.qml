// The small queue card of the right-hand column; its texts are fixed.
import QtQuick
import QtQuick.Layouts

Item {
    implicitHeight: column.implicitHeight + 32
    implicitWidth: column.implicitWidth + 32

    GlassMorphic {
        anchors.fill: parent
        cornerRadius: 16
        blur: 20
    }
    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 16
        spacing: 8

        Text {
            text: "QUEUE"
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: GlassTheme.textTertiary
        }
        Text {
            text: "EST. TIME SAVED: Measurable"
            font.pixelSize: 14
            font.weight: Font.Medium
            color: GlassTheme.textSecondary
            Layout.fillWidth: true
            elide: Text.ElideRight
        }
    }
}
