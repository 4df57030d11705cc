// Network page: browser integration, confirmation, speed limit and the proxy; every change is saved.
import QtQuick
import QtQuick.Controls
import Kestrify.Ui

Column {
    id: page

    required property QtObject settings

    spacing: 16

    SettingToggle {
        objectName: "interceptBrowser"
        width: page.width
        title: "Browser Integration"
        subtitle: "Intercept downloads"
        isOn: page.settings.interceptBrowser
        onToggled: on => SettingsStore.write(page.settings, "interceptBrowser", on)
    }

    SettingToggle {
        objectName: "startWithoutConfirmation"
        width: page.width
        title: "Start Without Confirmation"
        isOn: page.settings.startWithoutConfirmation
        onToggled: on => SettingsStore.write(page.settings, "startWithoutConfirmation", on)
    }

    SettingRow {
        objectName: "speedLimit"
        width: page.width
        title: "Speed Limit"
        subtitle: "0 = unlimited (KB/s)"

        NumberField {
            objectName: "speedField"
            Accessible.name: "Speed Limit"
            implicitWidth: 100
            value: page.settings.speedLimit
            onCommitted: v => SettingsStore.write(page.settings, "speedLimit", v)
        }
    }

    SettingToggle {
        objectName: "proxyEnabled"
        width: page.width
        title: "Enable Proxy"
        isOn: page.settings.proxyEnabled
        onToggled: on => SettingsStore.write(page.settings, "proxyEnabled", on)
    }

    SettingRow {
        objectName: "proxyURL"
        width: page.width
        visible: page.settings.proxyEnabled
        title: "Proxy URL"

        TextField {
            id: proxyField
            objectName: "proxyField"
            Accessible.name: "Proxy URL"
            Accessible.role: Accessible.EditableText
            implicitWidth: 300
            text: page.settings.proxyURL
            placeholderText: SettingsHelpers.proxyPlaceholder
            placeholderTextColor: Qt.rgba(0, 0, 0, 0.35)
            selectByMouse: true
            color: "black"
            font.pixelSize: 13
            leftPadding: 6
            rightPadding: 6
            topPadding: 3
            bottomPadding: 3
            background: Rectangle {
                implicitHeight: 22
                radius: 5
                color: "white"
                border.color: proxyField.activeFocus ? Qt.rgba(0.04, 0.52, 1, 1) : Qt.rgba(0, 0, 0, 0.25)
                border.width: proxyField.activeFocus ? 2 : 1
            }
            onTextEdited: SettingsStore.write(page.settings, "proxyURL", text)
            onAccepted: focus = false

            FocusRing {
                controlRadius: 5
                gap: 1
            }
        }
    }
}
