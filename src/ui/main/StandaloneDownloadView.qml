// The small window of one download: file icon and name, a progress bar, the byte
// counts, speed and time left, and its pause/resume and cancel buttons.
import QtQuick
import QtQuick.Layouts
import Kestrify.Ui

Rectangle {
    id: view
    property Download download
    property var downloadManager: null

    implicitWidth: 380
    implicitHeight: 150
    color: GlassTheme.hudWindowMaterial

    DownloadRowState {
        id: rowState
        download: view.download
    }
    DownloadWindowState {
        id: windowState
        download: view.download
    }

    PrimaryGradient {
        anchors.fill: parent
        opacity: 0.18
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 10

        RowLayout {
            spacing: 12
            Layout.fillWidth: true

            Rectangle {
                implicitWidth: 36
                implicitHeight: 36
                radius: 8
                color: GlassTheme.glassLight

                SymbolIcon {
                    anchors.centerIn: parent
                    symbol: rowState.iconSymbol
                    size: 22
                    color: GlassTheme.symbolPrimary
                    Accessible.ignored: true
                }
            }
            Text {
                objectName: "filenameText"
                text: view.download ? view.download.filename : ""
                font.family: GlassTheme.roundedFontFamily
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: GlassTheme.textPrimary
                elide: Text.ElideMiddle
                maximumLineCount: 1
                Layout.fillWidth: true
            }
            IconButton {
                objectName: "pauseResumeButton"
                visible: rowState.showsTransferButtons
                text: rowState.toggleSymbol === "play.circle.fill" ? "Resume" : rowState.toggleSymbol === "arrow.clockwise" ? "Retry" : "Pause"
                symbol: rowState.toggleSymbol
                size: 22
                color: Qt.rgba(GlassTheme.symbolPrimary.r, GlassTheme.symbolPrimary.g, GlassTheme.symbolPrimary.b, 0.8)
                onClicked: {
                    if (!view.downloadManager)
                        return;
                    const action = rowState.toggleAction();
                    if (action === "pause")
                        view.downloadManager.pauseDownload(view.download);
                    else if (action === "resume")
                        view.downloadManager.resumeDownload(view.download);
                }
            }
            IconButton {
                objectName: "cancelButton"
                text: "Cancel"
                visible: rowState.showsTransferButtons
                symbol: "xmark.circle.fill"
                size: 22
                color: GlassTheme.destructiveSymbol
                onClicked: {
                    if (view.downloadManager)
                        view.downloadManager.cancelDownload(view.download);
                }
            }
        }

        Rectangle {
            objectName: "progressTrack"
            Accessible.role: Accessible.ProgressBar
            Accessible.name: "Progress: " + Math.floor(Math.max(0, Math.min(1, windowState.progress)) * 100) + " percent"
            Layout.fillWidth: true
            implicitHeight: 8
            radius: 4
            color: GlassTheme.glassLight

            Rectangle {
                objectName: "progressFill"
                width: parent.width * Math.max(0, Math.min(1, windowState.progress))
                height: parent.height
                radius: parent.radius
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: GlassTheme.primaryGradientStart }
                    GradientStop { position: 1; color: GlassTheme.primaryGradientEnd }
                }
            }
        }

        RowLayout {
            spacing: 8
            Layout.fillWidth: true

            Text {
                objectName: "bytesText"
                text: windowState.bytesText
                font.pixelSize: 12
                color: GlassTheme.textSecondary
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Text {
                objectName: "speedText"
                text: windowState.speedText
                font.family: GlassTheme.roundedFontFamily
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: GlassTheme.systemCyan
            }
        }
        Text {
            objectName: "timeLeftText"
            text: windowState.timeLeftText
            font.pixelSize: 12
            color: GlassTheme.textTertiary
            Layout.fillWidth: true
        }
    }
}
