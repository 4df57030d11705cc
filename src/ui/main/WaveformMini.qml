// Five small cyan bars that bounce while a download runs.
import QtQuick

Item {
    id: waveform
    property bool animate: false

    implicitWidth: bars.implicitWidth
    implicitHeight: 12

    Component.onCompleted: animate = true

    Row {
        id: bars
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2

        Repeater {
            model: 5

            Rectangle {
                id: bar
                required property int index
                // Drawn once, each time the bars are built.
                readonly property real peak: 4 + Math.random() * 8

                objectName: "bar"
                anchors.verticalCenter: parent.verticalCenter
                width: 3
                height: 4
                radius: 2
                color: GlassTheme.systemCyan

                SequentialAnimation {
                    running: waveform.animate
                    PauseAnimation { duration: 100 * bar.index }
                    SequentialAnimation {
                        loops: Animation.Infinite
                        NumberAnimation { target: bar; property: "height"; to: bar.peak; duration: 500; easing.type: Easing.InOutQuad }
                        NumberAnimation { target: bar; property: "height"; to: 4; duration: 500; easing.type: Easing.InOutQuad }
                    }
                }
            }
        }
    }
}
