// The scrolling area with the page of the selected tab; a new page on every switch. The
// control that the keyboard moves the focus to is scrolled into sight.
import QtQuick
import QtQuick.Controls

ScrollView {
    id: body

    required property int selectedTab
    required property QtObject settings

    // The page on screen (for tests).
    readonly property Item page: pageLoader.item

    Connections {
        target: body.Window.window
        function onActiveFocusItemChanged() {
            body.reveal(body.Window.activeFocusItem)
        }
    }
    // Scrolls just enough for the item (when it is on this page) to be seen whole.
    function reveal(item) {
        const flick = body.contentItem
        if (!item || !flick || flick.contentY === undefined)
            return
        // Only for the keyboard's moves: what a click focuses is in sight already.
        const byKeyboard = item.visualFocus === true
                || item.focusReason === Qt.TabFocusReason || item.focusReason === Qt.BacktabFocusReason
        if (!byKeyboard)
            return
        let inside = false
        for (let up = item.parent; up; up = up.parent) {
            if (up === pageLoader) {
                inside = true
                break
            }
        }
        if (!inside)
            return
        const margin = 12
        const top = item.mapToItem(flick.contentItem, 0, 0).y - margin
        const bottom = top + item.height + 2 * margin
        const maxY = Math.max(0, flick.contentHeight - flick.height)
        if (top < flick.contentY)
            flick.contentY = Math.max(0, top)
        else if (bottom > flick.contentY + flick.height)
            flick.contentY = Math.min(maxY, bottom - flick.height)
    }

    clip: true
    contentWidth: availableWidth
    ScrollBar.vertical.policy: ScrollBar.AsNeeded
    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

    Column {
        width: body.availableWidth
        padding: 30
        spacing: 16

        // The scroll area takes presses for itself: a tap on the page ends a field's edit.
        TapHandler {
            onTapped: focusSink.forceActiveFocus()
        }
        Item {
            id: focusSink
        }

        Loader {
            id: pageLoader
            width: parent.width - 60
            sourceComponent: body.selectedTab === 0 ? generalPage
                           : body.selectedTab === 1 ? downloadsPage
                           : networkPage
        }
    }

    Component {
        id: generalPage
        GeneralSettingsContent { settings: body.settings }
    }
    Component {
        id: downloadsPage
        DownloadSettingsContent { settings: body.settings }
    }
    Component {
        id: networkPage
        NetworkSettingsContent { settings: body.settings }
    }
}
