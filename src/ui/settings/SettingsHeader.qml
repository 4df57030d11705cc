// "Settings" and the close button.
import QtQuick
import QtQuick.Controls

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
            color: "white"
            font.pixelSize: 28
            font.bold: true
        }

        Item {
            width: row.width - title.width - closeButton.width
            height: 1
        }

        AbstractButton {
            id: closeButton
            objectName: "closeButton"
            anchors.verticalCenter: parent.verticalCenter
            implicitWidth: 24
            implicitHeight: 24
            contentItem: SymbolIcon {
                symbol: "xmark.circle.fill"
                size: 24
                color: Qt.rgba(1, 1, 1, 0.7)
            }
            onClicked: header.dismissRequested()
        }
    }
}
