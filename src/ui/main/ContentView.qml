// The download window: translucent backdrop, header, filter tabs over the list of
// downloads, the speed gauge and the queue card, and the two sheets it presents.
import QtQuick
import Kestrify.Ui
import QtQuick.Controls.Basic
import QtQuick.Layouts

Item {
    id: contentView

    property int selectedTab: 0
    property bool showAddDownload: false
    property bool showSettings: false
    property string downloadURL: ""
    property var downloadManager: DownloadManager
    property var appSettings: AppSettings

    // What the window lists and measures; the manager's unless a host sets them.
    property var downloads: downloadManager.downloads
    property real globalSpeed: downloadManager.globalSpeed

    readonly property alias addDownloadSheet: addDownloadLoader.item
    readonly property alias settingsSheet: settingsLoader.item

    // The window's frame: at least 500 x 600, ideally 800 x 800, no maximum.
    readonly property size minimumSize: Qt.size(500, 600)
    implicitWidth: 800
    implicitHeight: 800

    onShowAddDownloadChanged: {
        if (showAddDownload)
            addDownloadAction.beginPresentation();
    }

    AddDownloadAction {
        id: addDownloadAction
        manager: contentView.downloadManager
        onStartSucceeded: currentPresentation => {
            if (currentPresentation)
                contentView.showAddDownload = false;
            contentView.downloadURL = "";
        }
    }

    VisualEffectBlur {
        objectName: "backdrop"
        anchors.fill: parent
        material: 13
        blendingMode: 0
        opacity: contentView.appSettings.windowOpacity
    }
    PrimaryGradient {
        anchors.fill: parent
        opacity: 0.3
    }
    BackgroundParticles {
        anchors.fill: parent
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        HeaderView {
            objectName: "header"
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 20
            onAddDownloadRequested: contentView.showAddDownload = true
            onSettingsRequested: contentView.showSettings = true
        }

        RowLayout {
            spacing: 20
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.topMargin: 20

            ColumnLayout {
                spacing: 16
                Layout.fillWidth: true
                Layout.fillHeight: true

                TabSelector {
                    objectName: "tabSelector"
                    Layout.fillWidth: true
                    Layout.leftMargin: 20
                    Layout.rightMargin: 20
                    tabs: ViewHelpers.tabTitles
                    selectedTab: contentView.selectedTab
                    onTabSelected: index => contentView.selectedTab = index
                }

                ListView {
                    id: list
                    objectName: "downloadList"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    spacing: 12
                    boundsBehavior: Flickable.StopAtBounds
                    model: DownloadListModel {
                        id: listModel
                        downloads: contentView.downloads
                        tab: contentView.selectedTab
                    }
                    delegate: DownloadRow {
                        download: model.download
                        x: 20
                        width: ListView.view.width - 40
                        downloadManager: contentView.downloadManager
                    }
                    ScrollBar.vertical: ScrollBar {
                        policy: ScrollBar.AsNeeded
                    }
                }
            }

            ColumnLayout {
                spacing: 16
                Layout.preferredWidth: 250
                Layout.minimumWidth: 250
                Layout.maximumWidth: 250
                Layout.fillHeight: true
                Layout.rightMargin: 20

                SpeedGauge {
                    objectName: "speedGauge"
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 40
                    speed: contentView.globalSpeed
                }
                Item { Layout.fillHeight: true }
                QueueInfo {
                    Layout.fillWidth: true
                }
            }
        }
    }

    // Sheets: a dimmed window with the sheet in its middle; clicks do not reach the window.
    Rectangle {
        anchors.fill: parent
        visible: addDownloadLoader.item !== null || settingsLoader.item !== null
        color: Qt.rgba(0, 0, 0, 0.35)
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            hoverEnabled: true
            onWheel: wheel => wheel.accepted = true
        }
    }

    Loader {
        id: addDownloadLoader
        objectName: "addDownloadLoader"
        anchors.centerIn: parent
        active: contentView.showAddDownload
        sourceComponent: AddDownloadSheet {
            downloadURL: contentView.downloadURL
            downloadManager: contentView.downloadManager
            startAction: addDownloadAction
            onDownloadURLEdited: text => contentView.downloadURL = text
            onDismissRequested: contentView.showAddDownload = false
        }
    }

    // The settings sheet is loaded by URL, so that the window also works without it.
    Loader {
        id: settingsLoader
        objectName: "settingsLoader"
        anchors.centerIn: parent
        active: contentView.showSettings
        source: "SettingsView.qml"
        onStatusChanged: {
            if (status === Loader.Error)
                contentView.showSettings = false;
        }
    }
    Connections {
        target: settingsLoader.item
        ignoreUnknownSignals: true
        function onDismissRequested() {
            contentView.showSettings = false;
        }
    }
}
