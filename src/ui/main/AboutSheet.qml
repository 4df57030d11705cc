// About Kestrify: the icon, name and version, what it is, its licence and its project page.
import QtQuick
import Kestrify.Ui
import QtQuick.Layouts

Item {
    id: sheet
    signal dismissRequested()

    implicitWidth: 420
    implicitHeight: column.implicitHeight + 56

    SheetBackdrop {
        anchors.fill: parent
    }
    IconButton {
        objectName: "closeButton"
        text: "Close"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 16
        symbol: "xmark.circle.fill"
        size: 24
        color: GlassTheme.symbolSecondary
        onClicked: sheet.dismissRequested()
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 28
        spacing: 10

        Image {
            objectName: "aboutIcon"
            source: "qrc:/Kestrify/Ui/icons/kestrify.svg"
            sourceSize: Qt.size(96, 96)
            Accessible.ignored: true
            Layout.alignment: Qt.AlignHCenter
        }
        Text {
            objectName: "aboutName"
            text: AppInfo.name
            font.family: GlassTheme.roundedFontFamily
            font.pixelSize: 28
            font.weight: Font.Bold
            color: GlassTheme.textPrimary
            Accessible.role: Accessible.Heading
            Accessible.name: text
            Layout.alignment: Qt.AlignHCenter
        }
        Text {
            objectName: "aboutVersion"
            text: "Version " + AppInfo.version
            font.pixelSize: 13
            color: GlassTheme.textSecondary
            Layout.alignment: Qt.AlignHCenter
        }
        Text {
            objectName: "aboutDescription"
            text: AppInfo.description
            font.pixelSize: 14
            color: GlassTheme.textPrimary
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
            Layout.topMargin: 6
        }
        Text {
            objectName: "aboutLicence"
            text: AppInfo.licence
            font.pixelSize: 12
            color: GlassTheme.textTertiary
            Layout.alignment: Qt.AlignHCenter
        }
        SheetButton {
            objectName: "projectLink"
            text: "Project page"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 6
            onClicked: AppInfo.openProjectPage()
        }
    }
}
