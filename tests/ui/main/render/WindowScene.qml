// The download window over a desktop, so that what shows through it can be seen: a dark
// one for the dark look, a light one for the light look.
import QtQuick
import Kestrify.Ui

Item {
    property alias contentView: content
    // The look to show: the kit's light variant, or the dark one.
    function setLight(on) { GlassTheme.light = on; }
    width: 800
    height: 800

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0; color: GlassTheme.light ? "#e8ebf0" : "#2b3440" }
            GradientStop { position: 1; color: GlassTheme.light ? "#cfd5dd" : "#151a21" }
        }
    }
    Repeater {
        model: 6
        Rectangle {
            required property int index
            x: 60 + index * 120
            y: 90 + (index % 3) * 210
            width: 150
            height: 110
            radius: 6
            color: ["#d9a441", "#4f8f6a", "#c45a4f", "#3f6fb5", "#8a6bb8", "#e0e0e0"][index]
        }
    }
    ContentView {
        id: content
        anchors.fill: parent
    }
}
