// Five small cyan bars beside a running download's status. They step to new heights
// (4 to 12) at each beat at which bytes arrived, and stand still otherwise: while no
// bytes come, and while the window is hidden or minimised.
import QtQuick
import QtQuick.Window

Item {
    id: waveform
    // Bumped by the row at each beat with new bytes (DownloadRowState.activityBeat).
    property int beat: 0
    // True from the first beat on; before it the bars are 4 high.
    property bool animate: false
    readonly property bool onScreen: Window.window !== null && Window.visibility !== Window.Hidden
                                     && Window.visibility !== Window.Minimized
    // The five heights, drawn anew at each beat taken.
    property var heights: [4, 4, 4, 4, 4]

    implicitWidth: bars.implicitWidth
    implicitHeight: 12

    onBeatChanged: {
        if (!onScreen)
            return;
        animate = true;
        const next = [];
        for (let i = 0; i < 5; ++i)
            next.push(4 + Math.random() * 8);
        heights = next;
    }

    Row {
        id: bars
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2

        Repeater {
            model: 5

            Rectangle {
                required property int index
                objectName: "bar"
                anchors.verticalCenter: parent.verticalCenter
                width: 3
                height: waveform.heights[index]
                radius: 2
                color: GlassTheme.systemCyan
            }
        }
    }
}
