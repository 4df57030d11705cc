// Header, tab bar and the selected page, stacked without spacing.
import QtQuick

Column {
    id: content

    required property int selectedTab
    required property QtObject settings
    required property var settingsTabs

    signal selectTab(int index)
    signal dismissRequested()

    spacing: 0

    SettingsHeader {
        objectName: "settingsHeader"
        width: content.width
        onDismissRequested: content.dismissRequested()
    }

    SettingsTabBar {
        width: content.width
        selectedTab: content.selectedTab
        tabs: content.settingsTabs
        onSelectTab: index => content.selectTab(index)
    }

    SettingsBody {
        objectName: "settingsBody"
        width: content.width
        height: content.height - y
        selectedTab: content.selectedTab
        settings: content.settings
    }
}
