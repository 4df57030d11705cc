// The main window's header: the product mark and title, and the add and settings buttons.
import QtQuick
import QtQuick.Layouts
import Kestrify.Ui

RowLayout {
    id: header
    signal addDownloadRequested()
    signal settingsRequested()
    // A narrow window: the short title.
    property bool compact: false

    spacing: 8

    SymbolIcon {
        symbol: "arrow.down.circle.fill"
        size: 32
        color: GlassTheme.symbolPrimary
        Accessible.ignored: true
        Layout.alignment: Qt.AlignVCenter
    }
    Text {
        objectName: "headerTitle"
        text: header.compact ? "Kestrify" : "Kestrify by Dunmarrow"
        font.family: GlassTheme.roundedFontFamily
        font.pixelSize: 28
        font.weight: Font.Bold
        color: GlassTheme.textPrimary
        Accessible.role: Accessible.Heading
        Accessible.name: text
        elide: Text.ElideRight
        maximumLineCount: 1
        Layout.alignment: Qt.AlignVCenter
        Layout.fillWidth: true
        Layout.minimumWidth: 0
    }
    RowLayout {
        spacing: 12
        Layout.alignment: Qt.AlignVCenter
        ToolbarButton {
            objectName: "addDownloadButton"
            symbol: "plus.circle.fill"
            text: "Add Download"
            Accessible.description: "Ctrl+N"
            onClicked: header.addDownloadRequested()
        }
        ToolbarButton {
            objectName: "settingsButton"
            symbol: "gear"
            text: "Settings"
            Accessible.description: "Ctrl+,"
            onClicked: header.settingsRequested()
        }
    }
}
