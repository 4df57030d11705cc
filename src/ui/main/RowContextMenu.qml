// A download row's menu (right click, the Menu key or Shift+F10): Open, Show in Folder,
// Copy Address, Pause / Resume (Retry for a failed one), Change Address… (the details, where a
// stopped download takes a new link), for a queued one Start Now and its
// moves in the queue, Cancel, Remove from List, each
// offered where the download's status allows it, drawn in the style kit's colours. It
// names the chosen action; the row carries it out.
import QtQuick
import QtQuick.Controls.Basic
import Kestrify.Ui

Menu {
    id: menu
    // Download.statusName of the row's download.
    property string status: "Queued"
    // Opened from the keyboard: the first entry it offers is highlighted, with its ring.
    property bool keyboardOpened: false
    signal chosen(string action)

    readonly property bool completed: status === "Completed"
    readonly property bool failed: status === "Failed"
    readonly property bool running: status === "Downloading"
    readonly property bool paused: status === "Paused"
    readonly property bool queued: status === "Queued"

    padding: 4

    background: Rectangle {
        objectName: "rowMenuBackground"
        implicitWidth: 188
        radius: 10
        // The heads-up backdrop made opaque: the rows below do not show through.
        color: Qt.rgba(GlassTheme.hudWindowMaterial.r, GlassTheme.hudWindowMaterial.g, GlassTheme.hudWindowMaterial.b, 1)
        border.width: 1
        border.color: GlassTheme.glassBorder
    }

    // Highlights the first entry it offers (the keyboard's way in).
    function highlightFirst() {
        for (let i = 0; i < count; ++i) {
            const entry = itemAt(i);
            if (entry && entry.enabled && entry.objectName.startsWith("menu")) {
                currentIndex = i;
                return;
            }
        }
    }

    RowMenuItem {
        objectName: "menuOpen"
        text: "Open"
        keyboardOpened: menu.keyboardOpened
        enabled: menu.completed
        onTriggered: menu.chosen("open")
    }
    RowMenuItem {
        objectName: "menuShowInFolder"
        text: "Show in Folder"
        keyboardOpened: menu.keyboardOpened
        enabled: menu.completed
        onTriggered: menu.chosen("showInFolder")
    }
    RowMenuSeparator {}
    RowMenuItem {
        objectName: "menuCopyAddress"
        text: "Copy Address"
        keyboardOpened: menu.keyboardOpened
        onTriggered: menu.chosen("copyAddress")
    }
    RowMenuSeparator {}
    RowMenuItem {
        objectName: "menuToggle"
        // A queued download is paused too: it leaves the queue until resumed.
        text: menu.running || menu.queued ? "Pause" : (menu.failed ? "Retry" : "Resume")
        keyboardOpened: menu.keyboardOpened
        enabled: menu.running || menu.paused || menu.failed || menu.queued
        onTriggered: menu.chosen(menu.running || menu.queued ? "pause" : "resume")
    }
    RowMenuItem {
        objectName: "menuChangeAddress"
        text: "Change Address\u2026"
        keyboardOpened: menu.keyboardOpened
        enabled: menu.paused || menu.failed
        onTriggered: menu.chosen("changeAddress")
    }
    RowMenuItem {
        objectName: "menuStartNow"
        text: "Start Now"
        keyboardOpened: menu.keyboardOpened
        enabled: menu.queued
        onTriggered: menu.chosen("startNow")
    }
    RowMenuItem {
        objectName: "menuMoveUp"
        text: "Move Up"
        keyboardOpened: menu.keyboardOpened
        enabled: menu.queued
        onTriggered: menu.chosen("moveUp")
    }
    RowMenuItem {
        objectName: "menuMoveDown"
        text: "Move Down"
        keyboardOpened: menu.keyboardOpened
        enabled: menu.queued
        onTriggered: menu.chosen("moveDown")
    }
    RowMenuItem {
        objectName: "menuMoveToTop"
        text: "Move to Top"
        keyboardOpened: menu.keyboardOpened
        enabled: menu.queued
        onTriggered: menu.chosen("moveToTop")
    }
    RowMenuItem {
        objectName: "menuMoveToBottom"
        text: "Move to Bottom"
        keyboardOpened: menu.keyboardOpened
        enabled: menu.queued
        onTriggered: menu.chosen("moveToBottom")
    }
    RowMenuItem {
        objectName: "menuCancel"
        text: "Cancel"
        keyboardOpened: menu.keyboardOpened
        enabled: menu.running || menu.paused || menu.failed || menu.queued
        onTriggered: menu.chosen("cancel")
    }
    RowMenuItem {
        objectName: "menuRemove"
        text: "Remove from List"
        keyboardOpened: menu.keyboardOpened
        enabled: menu.completed || menu.failed
        onTriggered: menu.chosen("remove")
    }
}
