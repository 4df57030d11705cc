// Downloads page: the download folder (changed through the desktop's folder chooser), five
// switches, the connection count, kept within 1-128, the downloads that run at once (1-20) and
// the queue's daily window; every change is saved at once.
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

    SettingRow {
        objectName: "maxActiveDownloads"
        width: page.width
        title: "Max Active Downloads"
        subtitle: "At once; the rest wait in the queue (1-20)"

        Row {
            spacing: 8

            NumberField {
                objectName: "activeDownloadsField"
                Accessible.name: "Max Active Downloads"
                anchors.verticalCenter: parent.verticalCenter
                implicitWidth: 60
                horizontalAlignment: TextInput.AlignHCenter
                value: page.settings.maxActiveDownloads
                onCommitted: v => SettingsStore.write(page.settings, "maxActiveDownloads", v)
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                ChevronButton {
                    objectName: "activeDownloadsUp"
                    text: "More downloads at once"
                    symbol: "chevron.up"
                    onClicked: SettingsStore.write(page.settings, "maxActiveDownloads", Math.min(20, page.settings.maxActiveDownloads + 1))
                }
                ChevronButton {
                    objectName: "activeDownloadsDown"
                    text: "Fewer downloads at once"
                    symbol: "chevron.down"
                    onClicked: SettingsStore.write(page.settings, "maxActiveDownloads", Math.max(1, page.settings.maxActiveDownloads - 1))
                }
            }
        }
    }

    SettingToggle {
        objectName: "scheduleEnabled"
        width: page.width
        title: "Schedule"
        subtitle: "Queued downloads run only in this window"
        isOn: page.settings.scheduleEnabled
        onToggled: on => SettingsStore.write(page.settings, "scheduleEnabled", on)
    }

    SettingRow {
        objectName: "scheduleTimes"
        width: page.width
        title: "From"
        visible: page.settings.scheduleEnabled

        Row {
            spacing: 8
            TimeField {
                objectName: "scheduleStartField"
                Accessible.name: "Schedule start"
                anchors.verticalCenter: parent.verticalCenter
                time: page.settings.scheduleStart
                onCommitted: t => SettingsStore.write(page.settings, "scheduleStart", t)
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "to"
                font.pixelSize: 13
                color: GlassTheme.textSecondary
            }
            TimeField {
                objectName: "scheduleStopField"
                Accessible.name: "Schedule stop"
                anchors.verticalCenter: parent.verticalCenter
                time: page.settings.scheduleStop
                onCommitted: t => SettingsStore.write(page.settings, "scheduleStop", t)
            }
        }
    }

    SettingRow {
        objectName: "scheduleDays"
        width: page.width
        title: "On"
        visible: page.settings.scheduleEnabled

        Row {
            spacing: 4
            Repeater {
                model: [["mon", "Mon", "Monday"], ["tue", "Tue", "Tuesday"], ["wed", "Wed", "Wednesday"],
                        ["thu", "Thu", "Thursday"], ["fri", "Fri", "Friday"], ["sat", "Sat", "Saturday"],
                        ["sun", "Sun", "Sunday"]]
                SheetButton {
                    required property var modelData
                    readonly property bool chosen: page.settings.scheduleDays.indexOf(modelData[0]) >= 0
                    objectName: "scheduleDay_" + modelData[0]
                    text: modelData[1]
                    Accessible.name: modelData[2]
                    Accessible.checkable: true
                    Accessible.checked: chosen
                    prominent: chosen
                    onClicked: {
                        const days = page.settings.scheduleDays.slice();
                        const at = days.indexOf(modelData[0]);
                        if (at >= 0)
                            days.splice(at, 1);
                        else
                            days.push(modelData[0]);
                        page.settings.scheduleDays = days;
                        page.settings.saveSettings();
                    }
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
