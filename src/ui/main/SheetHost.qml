// A sheet in the middle of the window: at its own size where the window has room,
// else narrowed and shortened to the window, its content scrolling.
import QtQuick
import QtQuick.Controls.Basic

Flickable {
    id: host
    property alias loader: loader
    property alias active: loader.active
    property alias source: loader.source
    property alias sourceComponent: loader.sourceComponent
    readonly property alias item: loader.item
    // Space kept free around the sheet.
    property real margin: 12

    visible: loader.item !== null
    anchors.centerIn: parent
    width: Math.min(loader.implicitWidth, parent.width - 2 * margin)
    height: Math.min(loader.implicitHeight, parent.height - 2 * margin)
    contentWidth: width
    contentHeight: loader.height
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    interactive: contentHeight > height

    // Clicks on the sheet that no control takes stay in the sheet.
    MouseArea {
        width: loader.width
        height: loader.height
        acceptedButtons: Qt.AllButtons
    }

    Loader {
        id: loader
        width: host.width
        height: item ? Math.max(item.implicitHeight, 0) : 0
    }

    ScrollBar.vertical: ScrollBar {
        objectName: "sheetScrollBar"
        Accessible.name: "Scroll sheet"
        policy: host.contentHeight > host.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
    }
}
