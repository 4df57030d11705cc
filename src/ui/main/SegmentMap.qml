// The file as one bar, each segment drawn to scale at its place: the part that has
// arrived filled, a finished segment filled whole, a thin gap between neighbours.
import QtQuick

Item {
    id: map
    // DownloadDetails.segments
    property var segments: []

    implicitHeight: 22

    Rectangle {
        anchors.fill: parent
        radius: 5
        color: GlassTheme.glassMedium
        border.width: 1
        border.color: GlassTheme.glassBorder
    }
    Repeater {
        model: map.segments

        Item {
            required property var modelData
            required property int index
            objectName: "segment" + index
            x: 2 + modelData.start * (map.width - 4)
            y: 2
            width: Math.max(1, modelData.width * (map.width - 4) - (map.segments.length > 1 ? 1 : 0))
            height: map.height - 4
            clip: true

            Rectangle {
                anchors.fill: parent
                radius: 3
                color: GlassTheme.light ? Qt.rgba(0, 0, 0, 0.08) : Qt.rgba(1, 1, 1, 0.08)
            }
            Rectangle {
                objectName: "segmentFill"
                width: parent.width * parent.modelData.done
                height: parent.height
                radius: 3
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: GlassTheme.systemPurple }
                    GradientStop { position: 1; color: GlassTheme.systemCyan }
                }
                opacity: parent.modelData.complete ? 1 : 0.9
            }
        }
    }
}
