// One download's details: name and icon, where it comes from and goes, its figures,
// the segment map, and the actions its status offers. DownloadDetails decides what
// is shown; this file lays it out.
import QtQuick
import QtQuick.Controls.Basic
import Kestrify.Ui
import QtQuick.Layouts

Item {
    id: sheet
    property Download download: null
    property var downloadManager: null
    readonly property alias details: details

    signal dismissRequested()
    // Cancel: the window pauses it and offers Undo before the cancel runs.
    signal cancelRequested(Download download)
    signal openRequested(string path)
    signal showInFolderRequested(string path)

    implicitWidth: 560
    implicitHeight: column.implicitHeight + 56

    DownloadDetails {
        id: details
        download: sheet.download
        removable: sheet.downloadManager ? sheet.downloadManager.hasStore === true : false
    }

    function perform(action) {
        const manager = sheet.downloadManager;
        switch (action) {
        case "open":
            sheet.openRequested(details.destinationPath);
            break;
        case "showInFolder":
            sheet.showInFolderRequested(details.destinationPath);
            break;
        case "retry":
        case "resume":
            if (manager)
                manager.resumeDownload(sheet.download);
            break;
        case "pause":
            if (manager)
                manager.pauseDownload(sheet.download);
            break;
        case "getNewLink":
            // The browser hands the fresh link over; the download goes on with it.
            Qt.openUrlExternally(details.sourcePage);
            break;
        case "startNow":
            if (manager)
                manager.startNow(sheet.download);
            break;
        case "moveToTop":
        case "moveUp":
        case "moveDown":
        case "moveToBottom":
            if (manager)
                manager.moveInQueue(sheet.download, {"moveUp": 0, "moveDown": 1, "moveToTop": 2, "moveToBottom": 3}[action]);
            break;
        case "cancel":
            sheet.cancelRequested(sheet.download);
            sheet.dismissRequested();
            break;
        case "remove":
            if (manager)
                manager.removeFromList(sheet.download);
            sheet.dismissRequested();
            break;
        }
    }

    readonly property var actionTitles: ({
        "open": "Open",
        "showInFolder": "Show in Folder",
        "retry": "Retry",
        "pause": "Pause",
        "resume": "Resume",
        "cancel": "Cancel",
        "startNow": "Start Now",
        "getNewLink": "Get a new link from the browser",
        "moveToTop": "Move to Top",
        "moveUp": "Move Up",
        "moveDown": "Move Down",
        "moveToBottom": "Move to Bottom",
        "remove": "Remove from list"
    })

    SheetBackdrop {
        anchors.fill: parent
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 28
        spacing: 14

        RowLayout {
            spacing: 12
            Layout.fillWidth: true

            Rectangle {
                implicitWidth: 44
                implicitHeight: 44
                radius: 10
                color: GlassTheme.glassLight
                SymbolIcon {
                    objectName: "detailsIcon"
                    anchors.centerIn: parent
                    symbol: details.iconSymbol
                    size: 26
                    color: GlassTheme.symbolPrimary
                    Accessible.ignored: true
                }
            }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                Text {
                    objectName: "detailsFilename"
                    text: details.filename
                    font.pixelSize: 18
                    font.weight: Font.Bold
                    color: GlassTheme.textPrimary
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    Layout.fillWidth: true
                }
                Text {
                    objectName: "detailsStatus"
                    text: details.statusText
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: details.failed ? GlassTheme.errorText : GlassTheme.textSecondary
                }
            }
            IconButton {
                objectName: "closeButton"
                text: "Close"
                symbol: "xmark.circle.fill"
                size: 24
                color: GlassTheme.symbolSecondary
                Layout.alignment: Qt.AlignTop
                onClicked: sheet.dismissRequested()
            }
        }

        Text {
            objectName: "detailsError"
            visible: details.failed
            text: details.errorText
            font.pixelSize: 13
            color: GlassTheme.errorText
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        ColumnLayout {
            spacing: 6
            Layout.fillWidth: true
            Text {
                text: "SEGMENTS"
                font.pixelSize: 11
                font.weight: Font.DemiBold
                color: GlassTheme.textTertiary
            }
            SegmentMap {
                objectName: "segmentMap"
                segments: details.segments
                Layout.fillWidth: true
            }
        }

        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            DetailsRow {
                label: "Source"
                value: details.sourceUrl
                valueObjectName: "detailsSource"
                Layout.fillWidth: true
                Layout.minimumWidth: 0
            }
            IconButton {
                objectName: "copyUrlButton"
                text: "Copy source address"
                symbol: "doc.on.doc"
                size: 16
                color: Qt.rgba(GlassTheme.symbolPrimary.r, GlassTheme.symbolPrimary.g, GlassTheme.symbolPrimary.b, 0.8)
                onClicked: details.copySourceUrl()
            }
        }
        RowLayout {
            objectName: "finalUrlRow"
            visible: details.finalUrl.length > 0
            spacing: 8
            Layout.fillWidth: true
            DetailsRow {
                label: "Final URL"
                value: details.finalUrl
                valueObjectName: "detailsFinalUrl"
                Layout.fillWidth: true
                Layout.minimumWidth: 0
            }
            IconButton {
                objectName: "copyFinalUrlButton"
                text: "Copy final address"
                symbol: "doc.on.doc"
                size: 16
                color: Qt.rgba(GlassTheme.symbolPrimary.r, GlassTheme.symbolPrimary.g, GlassTheme.symbolPrimary.b, 0.8)
                onClicked: details.copyFinalUrl()
            }
        }
        DetailsRow {
            label: "Destination"
            value: details.destinationPath.length > 0 ? details.destinationPath : "\u2014"
            valueObjectName: "detailsDestination"
            wrap: true
            Layout.fillWidth: true
        }
        DetailsRow {
            label: "Size"
            value: details.sizeText
            valueObjectName: "detailsSize"
            Layout.fillWidth: true
        }
        DetailsRow {
            label: "Downloaded"
            value: details.downloadedText
            valueObjectName: "detailsDownloaded"
            Layout.fillWidth: true
        }
        DetailsRow {
            label: "Speed"
            value: details.speedText
            valueObjectName: "detailsSpeed"
            Layout.fillWidth: true
        }
        DetailsRow {
            label: "Time left"
            value: details.timeLeftText
            valueObjectName: "detailsTimeLeft"
            Layout.fillWidth: true
        }
        DetailsRow {
            label: "Connections"
            value: details.connectionCount
            valueObjectName: "detailsConnections"
            Layout.fillWidth: true
        }
        DetailsRow {
            objectName: "checksumRow"
            visible: details.checksumText.length > 0
            label: "Checksum"
            value: details.checksumText
            valueObjectName: "detailsChecksum"
            Layout.fillWidth: true
        }
        DetailsRow {
            objectName: "versionRow"
            visible: details.versionText.length > 0
            label: "Version"
            value: details.versionText
            valueObjectName: "detailsVersion"
            Layout.fillWidth: true
        }

        // A new link for a stopped download, checked before anything changes.
        ColumnLayout {
            objectName: "changeAddress"
            visible: details.canChangeAddress
            spacing: 6
            Layout.fillWidth: true
            property bool checking: false
            property string message: ""

            RowLayout {
                spacing: 8
                Layout.fillWidth: true
                TextField {
                    id: newAddressField
                    objectName: "newAddressField"
                    placeholderText: "New link for this file"
                    placeholderTextColor: GlassTheme.textTertiary
                    font.pixelSize: 13
                    color: GlassTheme.textPrimary
                    selectionColor: GlassTheme.systemPurple
                    selectedTextColor: "white"
                    padding: 10
                    Accessible.role: Accessible.EditableText
                    Accessible.name: "New link"
                    Layout.fillWidth: true
                    onAccepted: if (changeAddressButton.enabled) changeAddressButton.clicked()
                    background: Rectangle {
                        radius: 8
                        color: GlassTheme.glassMedium
                        border.width: 1
                        border.color: GlassTheme.glassBorder
                    }
                    FocusRing {
                        controlRadius: 8
                    }
                }
                SheetButton {
                    id: changeAddressButton
                    objectName: "changeAddressButton"
                    text: parent.parent.checking ? "Checking\u2026" : "Change Address"
                    enabled: !parent.parent.checking && newAddressField.text.trim().length > 0 && sheet.downloadManager !== null
                    onClicked: {
                        parent.parent.checking = true;
                        parent.parent.message = "";
                        sheet.downloadManager.changeAddressRequest(sheet.download, newAddressField.text);
                    }
                }
            }
            Text {
                objectName: "changeAddressMessage"
                visible: text.length > 0
                text: parent.message.length > 0 ? parent.message
                      : (sheet.download && sheet.download.linkRefused
                         ? "The link was refused; it may have expired. A new link of the same file goes on from here." : "")
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: GlassTheme.errorText
                Layout.fillWidth: true
            }
            Connections {
                target: sheet.downloadManager
                ignoreUnknownSignals: true
                function onAddressChangeFinished(download, changed, message) {
                    if (download !== sheet.download)
                        return;
                    const box = newAddressField.parent.parent;
                    box.checking = false;
                    box.message = changed ? "" : message;
                    if (changed)
                        newAddressField.text = "";
                }
            }
        }

        Flow {
            objectName: "detailsActions"
            spacing: 10
            Layout.fillWidth: true
            Layout.topMargin: 6
            layoutDirection: Qt.RightToLeft

            Repeater {
                model: details.actions
                SheetButton {
                    required property string modelData
                    objectName: modelData + "Action"
                    text: sheet.actionTitles[modelData]
                    prominent: modelData === "open" || modelData === "retry" || modelData === "resume" || modelData === "startNow" || modelData === "getNewLink"
                    textColor: modelData === "cancel" ? GlassTheme.errorText
                               : (prominent ? GlassTheme.textOnAccent : Qt.rgba(GlassTheme.textPrimary.r, GlassTheme.textPrimary.g, GlassTheme.textPrimary.b, 0.85))
                    onClicked: sheet.perform(modelData)
                }
            }
        }
    }
}
