// Downloads page: the download folder (changed through the desktop's folder chooser), five
// switches and the connection count, kept within 1-128; every change is saved at once.
import QtQuick
import Kestrify.Ui
import QtQuick.Layouts

Column {
    id: page

    required property QtObject settings
    readonly property bool isConnectionFieldFocused: connectionsField.activeFocus

    spacing: 16

    SettingRow {
        objectName: "downloadFolder"
        width: page.width
        title: "Download Folder"

        Text {
            id: downloadFolderPath
            objectName: "downloadFolderPath"
            text: SettingsHelpers.folderText(page.settings.downloadFolder)
            color: GlassTheme.textSecondary
            font.pixelSize: 12
            elide: Text.ElideMiddle
            horizontalAlignment: Text.AlignRight
            Layout.fillWidth: true
            Layout.minimumWidth: 0
            Layout.alignment: Qt.AlignVCenter
        }
        SheetButton {
            objectName: "changeFolderButton"
            text: "Change\u2026"
            // On the row's own glass: the full text colour.
            textColor: GlassTheme.textPrimary
            Accessible.description: "Download Folder: " + downloadFolderPath.text
            enabled: FolderChooser.available && !FolderChooser.choosing
            Layout.alignment: Qt.AlignVCenter
            onClicked: FolderChooser.choose(page.settings.downloadFolder)
        }
    }
    Connections {
        target: FolderChooser
        function onChosen(folder) {
            SettingsStore.write(page.settings, "downloadFolder", folder)
        }
    }

    Repeater {
        model: [
            { key: "autoRemoveDeleted", title: "Auto-remove Deleted Files" },
            { key: "autoRemoveCompleted", title: "Auto-remove Completed" },
            { key: "autoRetryFailed", title: "Auto-retry Failed" },
            { key: "skipWebPages", title: "Skip Web Pages" },
            { key: "useServerTime", title: "Use Server Time" }
        ]

        SettingToggle {
            required property var modelData
            objectName: modelData.key
            width: page.width
            title: modelData.title
            isOn: page.settings[modelData.key]
            onToggled: on => SettingsStore.write(page.settings, modelData.key, on)
        }
    }

    SettingRow {
        objectName: "maxConnections"
        width: page.width
        title: "Max Connections"
        subtitle: "Per download (1-128)"

        Row {
            spacing: 8

            NumberField {
                id: connectionsField
                objectName: "connectionsField"
                Accessible.name: "Max Connections"
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: 60
                horizontalAlignment: TextInput.AlignHCenter
                value: page.settings.maxConnections
                onCommitted: v => page.settings.maxConnections = v
            }

            Column {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2

                ChevronButton {
                    objectName: "connectionsUp"
                    text: "More connections"
                    symbol: "chevron.up"
                    onClicked: page.settings.maxConnections = SettingsHelpers.connectionsUp(page.settings.maxConnections)
                }
                ChevronButton {
                    objectName: "connectionsDown"
                    text: "Fewer connections"
                    symbol: "chevron.down"
                    onClicked: page.settings.maxConnections = SettingsHelpers.connectionsDown(page.settings.maxConnections)
                }
            }
        }
    }

    // Out-of-range values are corrected (a change of its own) and every change is saved.
    Connections {
        target: page.settings
        function onMaxConnectionsChanged() {
            const value = page.settings.maxConnections
            const clamped = SettingsHelpers.clampConnections(value)
            if (clamped !== value)
                page.settings.maxConnections = clamped
            page.settings.saveSettings()
        }
    }
}
