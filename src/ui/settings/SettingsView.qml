// The settings sheet: the purple-blue backdrop under the header, tab bar and page, 700 x 600.
import QtQuick

Item {
    id: view

    // Closes the sheet; nothing is saved.
    signal dismiss()

    property QtObject settings: AppSettings
    property int selectedTab: 0

    width: 700
    height: 600

    GlassGradient {
        anchors.fill: parent
        gradient: GlassTheme.primaryGradient
    }

    SettingsContent {
        anchors.fill: parent
        selectedTab: view.selectedTab
        settings: view.settings
        settingsTabs: SettingsHelpers.tabTitles
        onSelectTab: index => view.selectedTab = index
        onDismiss: view.dismiss()
    }
}
