// The small queue card of the right-hand column; its texts are fixed. Beside its title, Pause
// All and Resume All act on the whole list.
import QtQuick
import QtQuick.Layouts
import Kestrify.Ui

Item {
    id: card
    property var downloadManager: null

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

        RowLayout {
            spacing: 6
            Layout.fillWidth: true
            Text {
                text: "QUEUE"
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: GlassTheme.textTertiary
                Layout.fillWidth: true
            }
            IconButton {
                objectName: "pauseAllButton"
                text: "Pause All"
                symbol: "pause.circle.fill"
                size: 18
                color: GlassTheme.symbolSecondary
                visible: card.downloadManager !== null
                onClicked: card.downloadManager.pauseAll()
            }
            IconButton {
                objectName: "resumeAllButton"
                text: "Resume All"
                symbol: "play.circle.fill"
                size: 18
                color: GlassTheme.symbolSecondary
                visible: card.downloadManager !== null
                onClicked: card.downloadManager.resumeAll()
            }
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
