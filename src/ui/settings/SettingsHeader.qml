// "Settings" and the close button.
import QtQuick
import Kestrify.Ui

Item {
    id: header

    signal dismissRequested()

    implicitHeight: row.implicitHeight + 30

    Row {
        id: row
        anchors {
            left: parent.left
            right: parent.right
            top: parent.top
            leftMargin: 30
            rightMargin: 30
            topMargin: 30
        }

        Text {
            id: title
            anchors.verticalCenter: parent.verticalCenter
            text: "Settings"
            color: GlassTheme.textPrimary
            font.pixelSize: 28
            font.bold: true
        }

        Item {
            width: row.width - title.width - closeButton.width
            height: 1
        }

        // Reached by Tab only, so that Space closes the sheet only when its ring shows.
        IconButton {
            id: closeButton
            objectName: "closeButton"
            anchors.verticalCenter: parent.verticalCenter
            text: "Close settings"
            symbol: "xmark.circle.fill"
            size: 24
            color: GlassTheme.symbolSecondary
            onClicked: header.dismissRequested()
        }
    }
}
