// One download in the list: file icon, name, status line, the controls its status
// offers, a thin progress bar while it runs, and the turning purple arc once it has
// completed. A double click opens a finished file; a right click, the Menu key or
// Shift+F10 opens its menu. Screen readers read the row as a list item: its name,
// then its status and progress.
import QtQuick
import Kestrify.Ui
import QtQuick.Controls.Basic
import QtQuick.Layouts

Item {
    id: row
    objectName: "downloadRow"
    property Download download
    property var downloadManager: null

    // Drawn as the list's chosen row (the one Delete acts on).
    property bool selected: false

    // The info button: the window shows this download's details.
    signal detailsRequested()
    // Cancel from the row or its menu: the window offers Undo before the cancel runs.
    signal cancelRequested()
    signal openRequested(string path)
    signal showInFolderRequested(string path)
    // A click on the row: it becomes the list's chosen row.
    signal chooseRequested()

    function perform(action) {
        const manager = row.downloadManager;
        switch (action) {
        case "open":
            if (row.download)
                row.openRequested(row.download.destinationPath);
            break;
        case "showInFolder":
            if (row.download)
                row.showInFolderRequested(row.download.destinationPath);
            break;
        case "copyAddress":
            rowState.copyAddress();
            break;
        case "pause":
            if (manager)
                manager.pauseDownload(row.download);
            break;
        case "resume":
            if (manager)
                manager.resumeDownload(row.download);
            break;
        case "cancel":
            row.cancelRequested();
            break;
        case "changeAddress":
            row.detailsRequested();
            break;
        case "startNow":
            if (manager)
                manager.startNow(row.download);
            break;
        case "moveUp":
        case "moveDown":
        case "moveToTop":
        case "moveToBottom":
            if (manager)
                manager.moveInQueue(row.download, {"moveUp": 0, "moveDown": 1, "moveToTop": 2, "moveToBottom": 3}[action]);
            break;
        case "remove":
            if (manager)
                manager.removeFromList(row.download);
            break;
        }
    }

    implicitHeight: content.implicitHeight + 24
    // Reached by Tab, its ring shown; a click chooses it and takes the focus without one.
    activeFocusOnTab: true
    // As a control's: the focus came from the keyboard (an item knows no focus reason).
    property bool visualFocus: false
    property bool focusWithoutRing: false
    onActiveFocusChanged: {
        visualFocus = activeFocus && !focusWithoutRing;
        if (activeFocus)
            row.chooseRequested();
    }
    // The focus from code: with its ring or (as after a click) without.
    function takeFocus(withRing) {
        focusWithoutRing = !withRing;
        if (activeFocus)
            visualFocus = withRing;
        forceActiveFocus(withRing ? Qt.TabFocusReason : Qt.OtherFocusReason);
        focusWithoutRing = false;
    }

    // On the focused row (or one of its buttons): Delete cancels (with Undo) what its
    // Cancel button would; the Menu key and Shift+F10 open its menu.
    Keys.onDeletePressed: event => {
        event.accepted = rowState.showsTransferButtons;
        if (event.accepted)
            row.cancelRequested();
    }
    Keys.onMenuPressed: row.openMenuFromKeyboard()
    Keys.onPressed: event => {
        if (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier)) {
            event.accepted = true;
            row.openMenuFromKeyboard();
        }
    }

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
    Rectangle {
        objectName: "selectionMark"
        anchors.fill: parent
        visible: row.selected
        radius: 16
        color: Qt.rgba(1, 1, 1, 0.06)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.45)
    }

    // Clicks the controls do not take: choose, open a finished file, the menu.
    MouseArea {
        objectName: "rowArea"
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: mouse => {
            row.takeFocus(false);
            row.chooseRequested();
            if (mouse.button === Qt.RightButton)
                row.openMenu(mouse.x, mouse.y);
        }
        onDoubleClicked: mouse => {
            if (mouse.button === Qt.LeftButton && rowState.showsPurpleBorder)
                row.perform("open");
        }
    }

    function openMenu(x, y) {
        return showMenu(x, y, false);
    }
    function showMenu(x, y, keyboardOpened) {
        const menu = menuComponent.createObject(row, { status: row.download ? row.download.statusName : "",
                                                       keyboardOpened: keyboardOpened === true });
        menu.chosen.connect(action => row.perform(action));
        // (At the window's teardown the menu may already be gone.)
        menu.closed.connect(() => {
            if (menu && typeof menu.destroy === "function")
                menu.destroy();
        });
        menu.popup(x, y);
        if (keyboardOpened === true)
            menu.highlightFirst();
        return menu;
    }
    // From the keyboard: under the file's name, its first entry highlighted.
    function openMenuFromKeyboard() {
        return showMenu(64, row.height / 2, true);
    }
    Component {
        id: menuComponent
        RowContextMenu {}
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
                // The extension stays in sight; the whole name is in the tooltip.
                elide: Text.ElideMiddle
                Layout.fillWidth: true

                HoverHandler {
                    id: nameHover
                }
                ToolTip.visible: nameHover.hovered && text.length > 0
                ToolTip.delay: 600
                ToolTip.text: text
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
                    sourceComponent: WaveformMini {
                        beat: rowState.activityBeat
                    }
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
                onClicked: row.cancelRequested()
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

    RowProgressBar {
        objectName: "rowProgress"
        visible: rowState.showsProgressBar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.bottomMargin: 5
        progress: rowState.progress
    }

    // Inside the card's edge: the list clips what reaches beyond its first and last row.
    FocusRing {
        control: row
        controlRadius: 16
        gap: -3
    }

    // The turning arc stays on its own card: the rotation of a wide outline would
    // otherwise sweep across the rows beside it.
    Item {
        anchors.fill: parent
        anchors.margins: -3
        clip: rowState.showsPurpleBorder
        Loader {
            objectName: "purpleBorder"
            anchors.fill: parent
            anchors.margins: 3
            active: rowState.showsPurpleBorder
            sourceComponent: AnimatedPurpleBorder {}
        }
    }
}
