// A download row's right-click menu: Open, Show in Folder, Copy Address, Pause / Resume
// (Retry for a failed one), Cancel, Remove from List, each offered where the download's
// status allows it. It names the chosen action; the row carries it out.
import QtQuick
import QtQuick.Controls.Basic

Menu {
    id: menu
    // Download.statusName of the row's download.
    property string status: "Queued"
    signal chosen(string action)

    readonly property bool completed: status === "Completed"
    readonly property bool failed: status === "Failed"
    readonly property bool running: status === "Downloading"
    readonly property bool paused: status === "Paused"

    MenuItem {
        objectName: "menuOpen"
        text: "Open"
        enabled: menu.completed
        onTriggered: menu.chosen("open")
    }
    MenuItem {
        objectName: "menuShowInFolder"
        text: "Show in Folder"
        enabled: menu.completed
        onTriggered: menu.chosen("showInFolder")
    }
    MenuSeparator {}
    MenuItem {
        objectName: "menuCopyAddress"
        text: "Copy Address"
        onTriggered: menu.chosen("copyAddress")
    }
    MenuSeparator {}
    MenuItem {
        objectName: "menuToggle"
        text: menu.running ? "Pause" : (menu.failed ? "Retry" : "Resume")
        enabled: menu.running || menu.paused || menu.failed
        onTriggered: menu.chosen(menu.running ? "pause" : "resume")
    }
    MenuItem {
        objectName: "menuCancel"
        text: "Cancel"
        enabled: menu.running || menu.paused || menu.failed
        onTriggered: menu.chosen("cancel")
    }
    MenuItem {
        objectName: "menuRemove"
        text: "Remove from List"
        enabled: menu.completed || menu.failed
        onTriggered: menu.chosen("remove")
    }
}
