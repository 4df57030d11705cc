// The scrolling area with the page of the selected tab; a new page on every switch.
import QtQuick
import QtQuick.Controls

ScrollView {
    id: body

    required property int selectedTab
    required property QtObject settings

    // The page on screen (for tests).
    readonly property Item page: pageLoader.item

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
