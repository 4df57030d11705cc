// The form for adding a URL by hand: the URL field with its live check, the error
// line, and Cancel and Start. The URL text and the start logic belong to the main
// window; the sheet shows them and asks it to close. The URL field has the focus when
// the sheet opens; Tab goes on to the checksum field, Cancel, Start and the close button.
import QtQuick
import Kestrify.Ui
import QtQuick.Controls.Basic
import QtQuick.Layouts

Item {
    id: sheet
    property string downloadURL: ""
    property var downloadManager: null
    property AddDownloadAction startAction: null
    // The optional sum the file must have; it belongs to this presentation only.
    property string checksumText: ""

    signal downloadURLEdited(string text)
    signal dismissRequested()

    readonly property bool urlTextPresent: downloadURL.length > 0
    readonly property bool isDownloading: startAction ? startAction.isDownloading : false
    readonly property bool startAllowed: urlTextPresent && !isDownloading
    readonly property bool urlLooksValid: urlTextPresent && ViewHelpers.isDownloadUrl(downloadURL)
    readonly property bool checksumAccepted: startAction ? startAction.checksumAccepted(checksumText) : true

    function startDownload() {
        if (startAllowed && startAction)
            startAction.startDownload(downloadURL, checksumText);
    }

    implicitWidth: 500
    implicitHeight: 450

    Component.onCompleted: urlField.forceActiveFocus()

    SheetBackdrop {
        anchors.fill: parent
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 20

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 30
            Layout.rightMargin: 30
            Layout.topMargin: 30

            Text {
                text: "Add Download"
                font.pixelSize: 24
                font.weight: Font.Bold
                color: GlassTheme.textPrimary
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Item { Layout.fillWidth: true }
            IconButton {
                objectName: "closeButton"
                text: "Close"
                symbol: "xmark.circle.fill"
                size: 24
                color: GlassTheme.symbolSecondary
                onClicked: sheet.dismissRequested()
            }
        }

        ColumnLayout {
            spacing: 8
            Layout.fillWidth: true
            Layout.leftMargin: 30
            Layout.rightMargin: 30

            Text {
                id: urlLabel
                text: "Download URL"
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: GlassTheme.textSecondary
            }
            TextField {
                id: urlField
                objectName: "urlField"
                Layout.fillWidth: true
                text: sheet.downloadURL
                onTextEdited: sheet.downloadURLEdited(text)
                placeholderText: "https://example.com/file.zip"
                placeholderTextColor: GlassTheme.textTertiary
                font.pixelSize: 14
                color: GlassTheme.textPrimary
                selectionColor: GlassTheme.systemPurple
                selectedTextColor: "white"
                padding: 12
                focus: true
                Accessible.role: Accessible.EditableText
                Accessible.name: urlLabel.text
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
        }

        Item {
            objectName: "validationCard"
            visible: sheet.urlLooksValid
            Layout.fillWidth: true
            Layout.leftMargin: 30
            Layout.rightMargin: 30
            implicitHeight: validation.implicitHeight + 24

            GlassMorphic {
                anchors.fill: parent
                cornerRadius: 16
                blur: 20
            }
            ColumnLayout {
                id: validation
                anchors.fill: parent
                anchors.margins: 12
                spacing: 8

                RowLayout {
                    SymbolIcon {
                        symbol: "link.circle.fill"
                        size: 14
                        color: GlassTheme.systemCyan
                        Accessible.ignored: true
                    }
                    Text {
                        text: "Valid URL detected"
                        font.pixelSize: 12
                        color: GlassTheme.textSecondary
                    }
                }
                Text {
                    objectName: "validationFileName"
                    text: sheet.urlLooksValid ? ViewHelpers.urlFileName(sheet.downloadURL) : ""
                    font.pixelSize: 14
                    font.weight: Font.Medium
                    color: GlassTheme.textPrimary
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
            }
        }

        ColumnLayout {
            spacing: 8
            Layout.fillWidth: true
            Layout.leftMargin: 30
            Layout.rightMargin: 30

            Text {
                id: checksumLabel
                text: "Checksum (optional)"
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: GlassTheme.textSecondary
            }
            TextField {
                id: checksumField
                objectName: "checksumField"
                Layout.fillWidth: true
                text: sheet.checksumText
                onTextEdited: sheet.checksumText = text
                placeholderText: "sha256:… or the hex digits"
                placeholderTextColor: GlassTheme.textTertiary
                font.pixelSize: 14
                color: GlassTheme.textPrimary
                selectionColor: GlassTheme.systemPurple
                selectedTextColor: "white"
                padding: 12
                Accessible.role: Accessible.EditableText
                Accessible.name: checksumLabel.text
                Accessible.description: checksumMessage.text
                background: Rectangle {
                    radius: 8
                    color: GlassTheme.glassMedium
                    border.width: 1
                    border.color: sheet.checksumAccepted ? GlassTheme.glassBorder : GlassTheme.errorText
                }
                FocusRing {
                    controlRadius: 8
                }
            }
            Text {
                id: checksumMessage
                objectName: "checksumMessage"
                visible: text.length > 0
                text: sheet.startAction ? sheet.startAction.checksumMessage(sheet.checksumText) : ""
                font.pixelSize: 12
                color: sheet.checksumAccepted ? GlassTheme.textSecondary : GlassTheme.errorText
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }

        Text {
            objectName: "errorLine"
            visible: sheet.startAction ? sheet.startAction.hasErrorMessage : false
            text: sheet.startAction ? sheet.startAction.errorMessage : ""
            font.pixelSize: 12
            color: GlassTheme.errorText
            wrapMode: Text.Wrap
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
            Layout.fillWidth: true
            Layout.leftMargin: 30
            Layout.rightMargin: 30
        }

        Item { Layout.fillHeight: true }

        RowLayout {
            spacing: 16
            Layout.fillWidth: true
            Layout.leftMargin: 30
            Layout.rightMargin: 30
            Layout.bottomMargin: 30

            AbstractButton {
                id: cancelButton
                objectName: "sheetCancelButton"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                implicitHeight: cancelLabel.implicitHeight + 28
                focusPolicy: Qt.TabFocus
                padding: 0
                text: "Cancel"
                opacity: pressed ? 0.6 : 1
                Accessible.role: Accessible.Button
                Accessible.name: text
                background: Rectangle {
                    radius: 10
                    color: GlassTheme.glassMedium
                }
                contentItem: Item {
                    Text {
                        id: cancelLabel
                        anchors.centerIn: parent
                        text: "Cancel"
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        color: Qt.rgba(GlassTheme.textPrimary.r, GlassTheme.textPrimary.g, GlassTheme.textPrimary.b, 0.8)
                        Accessible.ignored: true
                    }
                }
                onClicked: sheet.dismissRequested()
                Keys.onReturnPressed: cancelButton.clicked()
                Keys.onEnterPressed: cancelButton.clicked()
                FocusRing {
                    controlRadius: 10
                }
            }

            // The whole coloured area is one control for the keyboard and screen
            // readers; the mouse is taken by the label only (containmentMask).
            AbstractButton {
                id: startButton
                objectName: "startButton"
                enabled: sheet.startAllowed
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                implicitHeight: startText.implicitHeight + 28
                focusPolicy: Qt.TabFocus
                padding: 0
                text: "Start Download"
                containmentMask: startLabel
                Accessible.role: Accessible.Button
                Accessible.name: text
                Accessible.description: sheet.isDownloading ? "Starting" : ""
                onClicked: sheet.startDownload()
                Keys.onReturnPressed: startButton.clicked()
                Keys.onEnterPressed: startButton.clicked()
                FocusRing {
                    controlRadius: 10
                }

                background: Item {
                    AccentGradient {
                        anchors.fill: parent
                        radius: 10
                        visible: sheet.startAllowed
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: 10
                        visible: !sheet.startAllowed
                        color: Qt.rgba(GlassTheme.systemGray.r, GlassTheme.systemGray.g, GlassTheme.systemGray.b, 0.3)
                    }
                }
                contentItem: Item {
                // Only the label takes clicks.
                Item {
                    id: startLabel
                    objectName: "startLabel"
                    anchors.centerIn: parent
                    width: sheet.isDownloading ? spinner.width : startText.implicitWidth
                    height: sheet.isDownloading ? spinner.height : startText.implicitHeight
                    opacity: startButton.pressed ? 0.6 : 1

                    Text {
                        id: startText
                        anchors.centerIn: parent
                        visible: !sheet.isDownloading
                        text: "Start Download"
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        color: GlassTheme.textOnAccent
                        Accessible.ignored: true
                    }
                    BusyIndicator {
                        id: spinner
                        objectName: "spinner"
                        anchors.centerIn: parent
                        visible: sheet.isDownloading
                        running: visible
                        implicitWidth: 20
                        implicitHeight: 20
                        padding: 0
                        palette.dark: "white"
                        Accessible.ignored: true
                    }
                }
                }
            }
        }
    }
}
