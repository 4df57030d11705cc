// A quarter of a rounded outline in fading purple that turns once around its centre
// when shown, then stays still. Laid over the row of a finished download.
import QtQuick

Canvas {
    id: border

    readonly property real cornerRadius: 12
    readonly property real lineWidth: 3
    readonly property real trimEnd: 0.25

    // The stroke is centred on the outline; draw a little beyond the item's edges.
    readonly property real bleed: lineWidth
    anchors.margins: -bleed

    Component.onCompleted: turn.start()

    NumberAnimation {
        id: turn
        target: border
        property: "rotation"
        from: 0
        to: 360
        duration: 1500
        easing.type: Easing.Linear
    }

    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    // Points of the rounded rectangle's outline from its start up to a fraction of
    // its length, clockwise from the end of the top-leading corner.
    function outlinePoints(x, y, w, h, r, fraction) {
        r = Math.max(0, Math.min(r, w / 2, h / 2));
        const arc = Math.PI * r / 2;
        const pieces = [
            { kind: "line", length: w - 2 * r, x0: x + r, y0: y, dx: 1, dy: 0 },
            { kind: "arc", length: arc, cx: x + w - r, cy: y + r, a0: -Math.PI / 2 },
            { kind: "line", length: h - 2 * r, x0: x + w, y0: y + r, dx: 0, dy: 1 },
            { kind: "arc", length: arc, cx: x + w - r, cy: y + h - r, a0: 0 },
            { kind: "line", length: w - 2 * r, x0: x + w - r, y0: y + h, dx: -1, dy: 0 },
            { kind: "arc", length: arc, cx: x + r, cy: y + h - r, a0: Math.PI / 2 },
            { kind: "line", length: h - 2 * r, x0: x, y0: y + h - r, dx: 0, dy: -1 },
            { kind: "arc", length: arc, cx: x + r, cy: y + r, a0: Math.PI }
        ];
        const total = pieces.reduce((sum, piece) => sum + piece.length, 0);
        let left = total * fraction;
        const points = [[x + r, y]];
        for (const piece of pieces) {
            if (left <= 0)
                break;
            const used = Math.min(left, piece.length);
            if (piece.kind === "line") {
                points.push([piece.x0 + piece.dx * used, piece.y0 + piece.dy * used]);
            } else if (r > 0) {
                const steps = Math.max(2, Math.ceil(used / 2));
                for (let i = 1; i <= steps; ++i) {
                    const angle = piece.a0 + (used / r) * (i / steps);
                    points.push([piece.cx + r * Math.cos(angle), piece.cy + r * Math.sin(angle)]);
                }
            }
            left -= used;
        }
        return points;
    }

    onPaint: {
        const ctx = getContext("2d");
        ctx.reset();
        const w = width - 2 * bleed;
        const h = height - 2 * bleed;
        if (w <= 0 || h <= 0)
            return;
        const points = outlinePoints(bleed, bleed, w, h, cornerRadius, trimEnd);
        // Opaque purple at 3 o'clock fading clockwise to clear; the gradient runs
        // counter-clockwise, so its stops are reversed.
        const gradient = ctx.createConicalGradient(width / 2, height / 2, 0);
        gradient.addColorStop(0, Qt.rgba(GlassTheme.systemPurple.r, GlassTheme.systemPurple.g, GlassTheme.systemPurple.b, 0));
        gradient.addColorStop(1, GlassTheme.systemPurple);
        ctx.strokeStyle = gradient;
        ctx.lineWidth = lineWidth;
        ctx.lineCap = "round";
        ctx.lineJoin = "miter";
        ctx.miterLimit = 10;
        ctx.beginPath();
        ctx.moveTo(points[0][0], points[0][1]);
        for (let i = 1; i < points.length; ++i)
            ctx.lineTo(points[i][0], points[i][1]);
        ctx.stroke();
    }
}
