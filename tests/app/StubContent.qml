// Stands in for the download window's root view in the tray controller's tests.
import QtQuick

Item {
    property bool showSettings: false
    property bool showAbout: false
    property int edits: 0
}
