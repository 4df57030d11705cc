// A settings row whose control is an on/off switch without a label.
import QtQuick

SettingRow {
    id: toggle

    property bool isOn: false

    signal toggled(bool on)

    SettingSwitch {
        objectName: "switch"
        checked: toggle.isOn
        Accessible.name: toggle.title
        Accessible.description: toggle.subtitle
        onToggled: toggle.toggled(checked)
    }
}
