// The main window's header: the product mark and title, and the add and settings buttons.
import QtQuick
import QtQuick.Layouts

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
        color: "white"
        Layout.alignment: Qt.AlignVCenter
    }
    Text {
        objectName: "headerTitle"
        text: header.compact ? "Kestrify" : "Kestrify by Dunmarrow"
        font.family: GlassTheme.roundedFontFamily
        font.pixelSize: 28
        font.weight: Font.Bold
        color: "white"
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
            icon: "plus.circle.fill"
            action: () => header.addDownloadRequested()
        }
        ToolbarButton {
            objectName: "settingsButton"
            icon: "gear"
            action: () => header.settingsRequested()
        }
    }
}
