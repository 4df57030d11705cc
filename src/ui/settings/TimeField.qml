// A rounded text field holding a time of day as "HH:mm"; the time changes when text that is
// one is committed (Return or leaving the field), other text goes back to the time.
import QtQuick
import QtQuick.Controls
import Kestrify.Ui

TextField {
    id: field

    property string time: "00:00"

    signal committed(string time)

    function commit() {
        const match = /^([01]?\d|2[0-3]):([0-5]\d)$/.exec(text.trim());
        if (match) {
            const shown = (match[1].length === 1 ? "0" : "") + match[1] + ":" + match[2];
            field.committed(shown);
        }
        text = Qt.binding(() => field.time);
    }

    text: time
    implicitWidth: 64
    horizontalAlignment: TextInput.AlignHCenter
    inputMethodHints: Qt.ImhPreferNumbers
    maximumLength: 5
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
    }
    onAccepted: commit()
    onEditingFinished: commit()
}
