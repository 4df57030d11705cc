// The download window: translucent backdrop, header, filter tabs over the list of
// downloads, the speed gauge and the queue card, and the sheets it presents (add,
// settings, a download's details, about). Below 760 wide the gauge and the queue card
// move into a strip under the list. Ctrl+N opens the add sheet, Ctrl+, the settings,
// Ctrl+Q asks to quit; while a sheet is shown the window behind it takes no input, so
// Tab stays in the sheet. A cancelled download waits under the Undo bar before its
// cancel runs; a link dropped on the window or pasted into it (Ctrl+V) opens the add
// sheet with it. Delete cancels the focused row (with Undo).
import QtQuick
import Kestrify.Ui
import QtQuick.Controls.Basic
import QtQuick.Layouts

Item {
    id: contentView

    property int selectedTab: 0
    property bool showAddDownload: false
    property bool showSettings: false
    property bool showAbout: false
    // The download whose details are shown; none: the details sheet is closed.
    property Download detailsDownload: null
    property string downloadURL: ""
    property var downloadManager: DownloadManager
    property var appSettings: AppSettings

    // What the window lists and measures; the manager's unless a host sets them.
    property var downloads: downloadManager.downloads
    property real globalSpeed: downloadManager.globalSpeed

    readonly property alias addDownloadSheet: addDownloadLoader.item
    readonly property alias settingsSheet: settingsLoader.item
    readonly property alias detailsSheet: detailsLoader.item
    readonly property alias aboutSheet: aboutLoader.item
    readonly property alias pendingCancels: pendingCancels
    readonly property bool sheetShown: addDownloadLoader.item !== null || settingsLoader.item !== null
                                       || detailsLoader.item !== null || aboutLoader.item !== null
    // The gauge and the queue card under the list instead of beside it.
    readonly property bool compact: width < 760
    readonly property real outerMargin: height < 450 ? 12 : 20

    // Asked of the desktop by the details sheet; the app connects them.
    signal openFileRequested(string path)
    signal showInFolderRequested(string path)
    // Ctrl+Q: the app quits.
    signal quitRequested()

    // The window's frame: everything stays usable down to 400 x 300; ideally 800 x 800.
    readonly property size minimumSize: Qt.size(400, 300)
    implicitWidth: 800
    implicitHeight: 800

    onShowAddDownloadChanged: {
        if (showAddDownload)
            addDownloadAction.beginPresentation();
    }

    // Closes the sheet on top; false when none is open.
    function dismissTopSheet() {
        if (showAbout) {
            showAbout = false;
        } else if (detailsDownload) {
            detailsDownload = null;
        } else if (showSettings) {
            showSettings = false;
        } else if (showAddDownload) {
            showAddDownload = false;
        } else {
            return false;
        }
        return true;
    }

    Shortcut {
        objectName: "escapeShortcut"
        sequences: [StandardKey.Cancel]
        enabled: contentView.sheetShown
        context: Qt.WindowShortcut
        onActivated: contentView.dismissTopSheet()
    }

    Shortcut {
        objectName: "addDownloadShortcut"
        sequence: "Ctrl+N"
        enabled: !contentView.sheetShown
        context: Qt.WindowShortcut
        onActivated: contentView.showAddDownload = true
    }
    Shortcut {
        objectName: "settingsShortcut"
        sequence: "Ctrl+,"
        enabled: !contentView.sheetShown
        context: Qt.WindowShortcut
        onActivated: contentView.showSettings = true
    }
    Shortcut {
        objectName: "quitShortcut"
        sequence: "Ctrl+Q"
        context: Qt.WindowShortcut
        onActivated: contentView.quitRequested()
    }

    // The control that had the focus when a sheet opened gets it back when it closes,
    // with its ring again when it had one.
    property Item focusBeforeSheet: null
    property bool focusBeforeSheetVisible: false
    onSheetShownChanged: {
        if (sheetShown) {
            focusBeforeSheet = Window.activeFocusItem;
            focusBeforeSheetVisible = focusBeforeSheet !== null && focusBeforeSheet.visualFocus === true;
        } else if (focusBeforeSheet) {
            // Once the window behind is enabled again (which may hand it the focus, for no
            // reason that shows a ring).
            Qt.callLater(restoreFocus, focusBeforeSheet, focusBeforeSheetVisible);
            focusBeforeSheet = null;
        }
    }
    function restoreFocus(item, withRing) {
        // (The item may have gone meanwhile.)
        if (sheetShown || !item || typeof item.forceActiveFocus !== "function")
            return;
        if (item.takeFocus !== undefined) {
            // A row: it knows no focus reason and is told whether to show its ring.
            item.takeFocus(withRing);
            return;
        }
        if (item.activeFocus)
            item.focus = false;
        item.forceActiveFocus(withRing ? Qt.TabFocusReason : Qt.OtherFocusReason);
    }

    // The add sheet with a link from elsewhere (a drop, the clipboard).
    function addLink(url) {
        if (url.length === 0)
            return false;
        downloadURL = url;
        showAddDownload = true;
        return true;
    }

    PendingCancels {
        id: pendingCancels
        manager: contentView.downloadManager
    }

    Shortcut {
        objectName: "pasteShortcut"
        sequences: [StandardKey.Paste]
        enabled: !contentView.sheetShown
        context: Qt.WindowShortcut
        onActivated: contentView.addLink(ViewHelpers.pastedDownloadUrl())
    }

    function isInside(item, ancestor) {
        for (let up = item; up; up = up.parent) {
            if (up === ancestor)
                return true;
        }
        return false;
    }
    // Cancel with Undo. When the keyboard's focus was in the row that goes away, it moves
    // to the Undo button (with its ring when it had one), so that Enter takes it back.
    function cancelFromRow(download, row) {
        const focusItem = Window.activeFocusItem;
        const focusInRow = row !== null && isInside(focusItem, row);
        const withRing = focusInRow && focusItem.visualFocus === true;
        pendingCancels.cancel(download);
        if (focusInRow && undoBar.visible)
            undoBar.focusUndo(withRing);
    }
    // Undo from the keyboard gives the focus to the row that is back.
    function undoCancels() {
        const back = pendingCancels.downloads.length > 0 ? pendingCancels.downloads[0] : null;
        const fromKeyboard = undoBar.undoFocused;
        const withRing = undoBar.undoShowsRing;
        pendingCancels.undo();
        if (fromKeyboard && back)
            Qt.callLater(focusRowOf, back, withRing);
    }
    function focusRowOf(download, withRing) {
        // The row listed again has its delegate after the list's next layout: now.
        list.forceLayout();
        for (let i = 0; i < list.count; ++i) {
            const row = list.itemAtIndex(i);
            if (row && row.download === download) {
                list.positionViewAtIndex(i, ListView.Contain);
                row.takeFocus(withRing);
                return;
            }
        }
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
        objectName: "backgroundParticles"
        anchors.fill: parent
    }

    ColumnLayout {
        objectName: "windowContent"
        anchors.fill: parent
        spacing: 0
        // Behind a sheet: out of the Tab order and of screen readers' reach.
        enabled: !contentView.sheetShown

        HeaderView {
            objectName: "header"
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: contentView.outerMargin
            compact: contentView.width < 560
            onAddDownloadRequested: contentView.showAddDownload = true
            onSettingsRequested: contentView.showSettings = true
        }

        RowLayout {
            spacing: 20
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.topMargin: contentView.outerMargin

            ColumnLayout {
                spacing: contentView.outerMargin < 20 ? 8 : 16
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

                // The COMPLETED tab of a kept list.
                SheetButton {
                    objectName: "clearCompletedButton"
                    visible: contentView.selectedTab === 1 && contentView.downloadManager.hasStore === true
                    text: "Clear completed"
                    Layout.alignment: Qt.AlignRight
                    Layout.rightMargin: 20
                    onClicked: contentView.downloadManager.clearCompleted()
                }

                // The list, with the Undo bar over its foot while a cancel waits.
                Item {
                    Layout.fillWidth: true
                    Layout.fillHeight: true

                    ListView {
                        id: list
                        objectName: "downloadList"
                        anchors.fill: parent
                        clip: true
                        spacing: 12
                        boundsBehavior: Flickable.StopAtBounds
                        model: DownloadListModel {
                            id: listModel
                            downloads: contentView.downloads
                            tab: contentView.selectedTab
                            hidden: pendingCancels.downloads
                        }
                        currentIndex: -1
                        highlightFollowsCurrentItem: false
                        delegate: DownloadRow {
                            id: rowDelegate
                            download: model.download
                            x: 20
                            width: ListView.view.width - 40
                            downloadManager: contentView.downloadManager
                            selected: ListView.isCurrentItem
                            onDetailsRequested: contentView.detailsDownload = download
                            onCancelRequested: contentView.cancelFromRow(download, rowDelegate)
                            onOpenRequested: path => contentView.openFileRequested(path)
                            onShowInFolderRequested: path => contentView.showInFolderRequested(path)
                            onChooseRequested: list.currentIndex = index
                        }
                        Accessible.role: Accessible.List
                        Accessible.name: ViewHelpers.tabTitles[contentView.selectedTab] !== undefined
                                         ? ViewHelpers.tabTitles[contentView.selectedTab] : ""
                        ScrollBar.vertical: ScrollBar {
                            policy: ScrollBar.AsNeeded
                            Accessible.name: "Scroll downloads"
                        }
                    }

                    UndoBar {
                        id: undoBar
                        objectName: "undoBar"
                        visible: pendingCancels.message.length > 0
                        message: pendingCancels.message
                        anchors.horizontalCenter: parent.horizontalCenter
                        anchors.bottom: parent.bottom
                        anchors.bottomMargin: 12
                        width: Math.min(implicitWidth, parent.width - 40)
                        onUndoRequested: contentView.undoCancels()
                    }
                }
            }

            ColumnLayout {
                objectName: "sideColumn"
                visible: !contentView.compact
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
                    downloadManager: contentView.downloadManager
                    Layout.fillWidth: true
                    Layout.bottomMargin: 20
                }
            }
        }

        // The narrow window's strip: the total speed and the queue card side by side.
        RowLayout {
            objectName: "compactStrip"
            visible: contentView.compact
            spacing: 12
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 8
            Layout.bottomMargin: contentView.outerMargin

            Text {
                objectName: "compactSpeed"
                text: ViewHelpers.formatSpeed(contentView.globalSpeed)
                font.family: GlassTheme.roundedFontFamily
                font.pixelSize: 20
                font.weight: Font.Bold
                color: GlassTheme.textPrimary
                Accessible.name: "Global speed: " + text
                Layout.alignment: Qt.AlignVCenter
            }
            QueueInfo {
                downloadManager: contentView.downloadManager
                Layout.fillWidth: true
                Layout.minimumWidth: 0
            }
        }
    }

    // A link dragged onto the window.
    DropArea {
        objectName: "linkDropArea"
        anchors.fill: parent
        enabled: !contentView.sheetShown
        onEntered: drag => drag.accepted = ViewHelpers.droppedDownloadUrl(drag.urls, drag.hasText ? drag.text : "").length > 0
        onDropped: drop => {
            if (contentView.addLink(ViewHelpers.droppedDownloadUrl(drop.urls, drop.hasText ? drop.text : "")))
                drop.acceptProposedAction();
        }
    }

    // Sheets: a dimmed window with the sheet in its middle; clicks do not reach the
    // window, and a click beside the sheet closes it.
    Rectangle {
        objectName: "sheetScrim"
        anchors.fill: parent
        visible: contentView.sheetShown
        color: Qt.rgba(0, 0, 0, 0.35)
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            hoverEnabled: true
            onWheel: wheel => wheel.accepted = true
            onClicked: contentView.dismissTopSheet()
        }
    }

    SheetHost {
        id: addDownloadLoader
        objectName: "addDownloadLoader"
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
    SheetHost {
        id: settingsLoader
        objectName: "settingsLoader"
        active: contentView.showSettings
        source: "SettingsView.qml"
        loader.onStatusChanged: {
            if (loader.status === Loader.Error)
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

    SheetHost {
        id: detailsLoader
        objectName: "detailsLoader"
        active: contentView.detailsDownload !== null
        sourceComponent: DetailsSheet {
            download: contentView.detailsDownload
            downloadManager: contentView.downloadManager
            onDismissRequested: contentView.detailsDownload = null
            onCancelRequested: download => pendingCancels.cancel(download)
            onOpenRequested: path => contentView.openFileRequested(path)
            onShowInFolderRequested: path => contentView.showInFolderRequested(path)
        }
    }

    SheetHost {
        id: aboutLoader
        objectName: "aboutLoader"
        active: contentView.showAbout
        sourceComponent: AboutSheet {
            onDismissRequested: contentView.showAbout = false
        }
    }
}
