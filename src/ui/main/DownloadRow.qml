// One download in the list: file icon, name, status line, the controls its status
// offers, and the turning purple arc once it has completed. Screen readers read the
// row as a list item: its name, then its status and progress.
import QtQuick
import Kestrify.Ui
import QtQuick.Layouts

Item {
    id: row
    property Download download
    property var downloadManager: null

    // The info button: the window shows this download's details.
    signal detailsRequested()

    implicitHeight: content.implicitHeight + 24

    Accessible.role: Accessible.ListItem
    Accessible.name: download ? download.filename : ""
    Accessible.description: rowState.accessibleDescription

    DownloadRowState {
        id: rowState
        download: row.download
    }

    GlassMorphic {
        anchors.fill: parent
        cornerRadius: 16
        blur: 20
    }

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.margins: 12
        spacing: 12

        Rectangle {
            implicitWidth: 40
            implicitHeight: 40
            radius: 8
            color: GlassTheme.glassMedium
            Layout.alignment: Qt.AlignVCenter

            SymbolIcon {
                objectName: "fileIcon"
                anchors.centerIn: parent
                symbol: rowState.iconSymbol
                size: 24
                color: GlassTheme.symbolPrimary
                Accessible.ignored: true
            }
        }

        ColumnLayout {
            spacing: 4
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter

            Text {
                objectName: "filenameText"
                text: row.download ? row.download.filename : ""
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: GlassTheme.textPrimary
                maximumLineCount: 1
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            // The status text, then the activity bars 8 to its right.
            Item {
                Layout.fillWidth: true
                implicitHeight: Math.max(statusText.implicitHeight, activityBars.implicitHeight)

                Text {
                    id: statusText
                    objectName: "statusText"
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, parent.width - (activityBars.active ? activityBars.width + 8 : 0))
                    text: rowState.statusText
                    font.pixelSize: 12
                    color: rowState.showsError ? GlassTheme.errorText : GlassTheme.textSecondary
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
                Loader {
                    id: activityBars
                    objectName: "activityBars"
                    anchors.verticalCenter: parent.verticalCenter
                    x: statusText.width + 8
                    active: rowState.showsActivityBars
                    visible: active
                    sourceComponent: WaveformMini {}
                }
            }
        }

        RowLayout {
            spacing: 8
            Layout.alignment: Qt.AlignVCenter

            IconButton {
                objectName: "pauseResumeButton"
                visible: rowState.showsTransferButtons
                text: rowState.toggleSymbol === "play.circle.fill" ? "Resume" : rowState.toggleSymbol === "arrow.clockwise" ? "Retry" : "Pause"
                Accessible.description: row.download ? row.download.filename : ""
                symbol: rowState.toggleSymbol
                size: 20
                color: GlassTheme.symbolSecondary
                onClicked: {
                    if (!row.downloadManager)
                        return;
                    const action = rowState.toggleAction();
                    if (action === "pause")
                        row.downloadManager.pauseDownload(row.download);
                    else if (action === "resume")
                        row.downloadManager.resumeDownload(row.download);
                }
            }
            IconButton {
                objectName: "cancelButton"
                visible: rowState.showsTransferButtons
                text: "Cancel"
                Accessible.description: row.download ? row.download.filename : ""
                symbol: "xmark.circle.fill"
                size: 20
                color: GlassTheme.destructiveSymbol
                onClicked: {
                    if (row.downloadManager)
                        row.downloadManager.cancelDownload(row.download);
                }
            }
            IconButton {
                objectName: "infoButton"
                text: "Details"
                Accessible.description: row.download ? row.download.filename : ""
                symbol: "info.circle"
                size: 20
                color: GlassTheme.symbolSecondary
                onClicked: row.detailsRequested()
            }
        }
    }

    Loader {
        objectName: "purpleBorder"
        anchors.fill: parent
        active: rowState.showsPurpleBorder
        sourceComponent: AnimatedPurpleBorder {}
    }
}
