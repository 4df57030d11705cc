// The aggregate speed: a ring whose gradient arc grows with the speed (full at
// 10^10 bytes per second) around the speed's text. A change too small to show on the
// ring (under half a pixel along it) moves the arc without the spring and draws nothing.
import QtQuick
import Kestrify.Ui

Item {
    id: gauge
    property real speed: 0
    // Fraction of the ring to draw; the arc follows it with a spring.
    property real animatedProgress: 0
    property real arcProgress: 0
    property bool shown: false

    readonly property real lineWidth: 8

    width: 160
    height: 160
    implicitWidth: 160
    implicitHeight: 160

    Accessible.role: Accessible.Indicator
    Accessible.name: "Global speed: " + ViewHelpers.formatSpeed(gauge.speed)
    // Along the ring, in pixels, per unit of progress.
    readonly property real ringLength: 2 * Math.PI * width / 2
    // The arc as last drawn, in half pixels along the ring.
    property int drawnLength: -1

    Behavior on arcProgress {
        id: spring
        enabled: false
        // A spring with a one-second response and 0.8 damping, in the 16 ms steps
        // this animation takes.
        SpringAnimation { spring: 0.63; damping: 0.16; epsilon: 0.0005 }
    }

    Component.onCompleted: {
        animatedProgress = ViewHelpers.gaugeProgress(speed);
        shown = true;
    }
    onSpeedChanged: {
        if (shown)
            animatedProgress = ViewHelpers.gaugeProgress(speed);
    }
    onAnimatedProgressChanged: {
        spring.enabled = Math.abs(animatedProgress - arcProgress) * ringLength >= 0.5;
        arcProgress = animatedProgress;
    }
    onArcProgressChanged: {
        const length = Math.round(Math.min(1, arcProgress) * ringLength * 2);
        if (length === drawnLength)
            return;
        drawnLength = length;
        ring.requestPaint();
    }

    Canvas {
        id: ring
        objectName: "ring"
        // The strokes are centred on the inscribed circle and reach past the frame.
        anchors.fill: parent
        anchors.margins: -gauge.lineWidth
        Accessible.ignored: true

        onPaint: {
            const ctx = getContext("2d");
            ctx.reset();
            const cx = width / 2;
            const cy = height / 2;
            const radius = gauge.width / 2;

            ctx.lineWidth = gauge.lineWidth;
            ctx.lineCap = "butt";
            ctx.strokeStyle = GlassTheme.glassBorder;
            ctx.beginPath();
            ctx.arc(cx, cy, radius, 0, 2 * Math.PI);
            ctx.stroke();

            const p = gauge.arcProgress > 1 ? 1 : gauge.arcProgress;
            if (!(p > 0))
                return;
            // Seen clockwise from 9 o'clock: cyan, blue at 12, purple at 3, pink at 6,
            // cyan again; the gradient runs counter-clockwise, so its stops are reversed.
            const gradient = ctx.createConicalGradient(cx, cy, Math.PI);
            gradient.addColorStop(0, GlassTheme.systemCyan);
            gradient.addColorStop(0.25, GlassTheme.systemPink);
            gradient.addColorStop(0.5, GlassTheme.systemPurple);
            gradient.addColorStop(0.75, GlassTheme.systemBlue);
            gradient.addColorStop(1, GlassTheme.systemCyan);
            ctx.strokeStyle = gradient;
            ctx.lineCap = "round";
            ctx.lineJoin = "miter";
            ctx.miterLimit = 10;
            ctx.beginPath();
            ctx.arc(cx, cy, radius, -Math.PI / 2, -Math.PI / 2 + 2 * Math.PI * p, false);
            ctx.stroke();
        }
    }

    Column {
        anchors.centerIn: parent
        Accessible.ignored: true
        spacing: 4

        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "GLOBAL SPEED"
            font.pixelSize: 10
            font.weight: Font.Medium
            color: GlassTheme.textTertiary
        }
        Text {
            objectName: "speedText"
            anchors.horizontalCenter: parent.horizontalCenter
            text: ViewHelpers.formatSpeed(gauge.speed)
            font.family: GlassTheme.roundedFontFamily
            font.pixelSize: 28
            font.weight: Font.Bold
            color: GlassTheme.textPrimary
        }
    }
}
