// General page: start-up, theme, window opacity, standalone windows; every change is saved.
import QtQuick
import Kestrify.Ui

Column {
    id: page

    required property QtObject settings

    spacing: 16

    SettingToggle {
        objectName: "launchAtStartup"
        width: page.width
        title: "Launch at Startup"
        subtitle: "Start in menu bar"
        isOn: page.settings.launchAtStartup
        onToggled: on => SettingsStore.write(page.settings, "launchAtStartup", on)
    }

    SettingRow {
        objectName: "theme"
        width: page.width
        title: "Theme"
        subtitle: "Appearance"
        note: "A new choice applies at the next launch."

        SegmentedPicker {
            objectName: "themePicker"
            accessibleName: "Theme"
            implicitWidth: 200
            choices: SettingsHelpers.themeNames
            current: page.settings.themeName
            onActivated: choice => SettingsStore.write(page.settings, "themeName", choice)
        }
    }

    SettingRow {
        objectName: "windowOpacity"
        width: page.width
        title: "Window Opacity"
        subtitle: SettingsHelpers.opacityPercentText(page.settings.windowOpacity)

        SettingSlider {
            objectName: "opacitySlider"
            Accessible.name: "Window Opacity"
            implicitWidth: 200
            from: 0
            to: 1
            stepSize: 0.05
            value: page.settings.windowOpacity
            onMoved: page.settings.windowOpacity = SettingsHelpers.snapOpacity(value)
        }
    }

    SettingToggle {
        objectName: "enableStandaloneWindows"
        width: page.width
        title: "Standalone Windows"
        subtitle: "Separate window per download"
        isOn: page.settings.enableStandaloneWindows
        onToggled: on => SettingsStore.write(page.settings, "enableStandaloneWindows", on)
    }

    // Every change of the opacity while this page is shown writes the store.
    Connections {
        target: page.settings
        function onWindowOpacityChanged() { page.settings.saveSettings() }
    }
}
