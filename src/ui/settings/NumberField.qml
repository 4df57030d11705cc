// A rounded text field holding a whole number in the user's locale format. The value
// changes when the text is committed (Return or leaving the field) and parses.
import QtQuick
import QtQuick.Controls
import Kestrify.Ui

TextField {
    id: field

    property real value: 0

    signal committed(real value)

    function showValue() {
        text = Qt.binding(() => SettingsHelpers.formatWholeNumber(field.value))
    }

    text: SettingsHelpers.formatWholeNumber(value)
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
        border.color: field.activeFocus ? Qt.rgba(0.04, 0.52, 1, 1) : Qt.rgba(0, 0, 0, 0.25)
        border.width: field.activeFocus ? 2 : 1
    }

    onEditingFinished: {
        const parsed = SettingsHelpers.parseWholeNumber(text)
        if (parsed !== undefined)
            field.committed(parsed)
        showValue()
    }
    onAccepted: focus = false

    Accessible.role: Accessible.EditableText

    FocusRing {
        controlRadius: 5
        gap: 1
    }
}
