// The settings sheet: the purple-blue backdrop under the header, tab bar and page, 700 x 600.
import QtQuick
import Kestrify.Ui

Item {
    id: view

    // Closes the sheet; nothing is saved.
    signal dismissRequested()

    property QtObject settings: AppSettings
    property int selectedTab: 0

    // Its size where the window has room; the window's sheet frame narrows or scrolls it.
    implicitWidth: 700
    implicitHeight: 600
    width: implicitWidth
    height: implicitHeight

    SheetBackdrop {
        anchors.fill: parent
    }

    // A press outside the controls ends the edit of a text field, which commits it.
    MouseArea {
        anchors.fill: parent
        onPressed: mouse => {
            view.forceActiveFocus()
            mouse.accepted = false
        }
    }

    SettingsContent {
        anchors.fill: parent
        selectedTab: view.selectedTab
        settings: view.settings
        settingsTabs: SettingsHelpers.tabTitles
        onSelectTab: index => view.selectedTab = index
        onDismissRequested: view.dismissRequested()
    }
}
