// Speed gauges at several speeds, from an empty ring to a full one.
import QtQuick
import Kestrify.Ui

Item {
    // The look to show: the kit's light variant, or the dark one.
    function setLight(on) { GlassTheme.light = on; }
    width: 3 * 220
    height: 2 * 220

    PrimaryGradient {
        anchors.fill: parent
    }
    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0.1, 0.1, 0.13, 0.6)
    }
    Grid {
        anchors.centerIn: parent
        columns: 3
        spacing: 60
        Repeater {
            model: [0, 1023, 5.5 * 1024 * 1024, 2500000000, 5000000000, 12000000000]
            SpeedGauge {
                required property var modelData
                speed: modelData
            }
        }
    }
}
