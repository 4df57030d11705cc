// Twenty large, faint, soft white dots scattered behind the main window's content.
// Each build of the content (a resize) scatters them anew. The scattering follows `seed`, a
// random one unless set (tests set one, so that what stands behind a text is the same each run).
import QtQuick

Canvas {
    id: particles

    readonly property int count: 20
    readonly property real blurRadius: 40
    property var dots: []
    property int seed: Math.floor(Math.random() * 2147483647)
    property int state: seed

    // A small seeded generator (mulberry32): the next number in [0, 1).
    function nextRandom() {
        state = (state + 0x6D2B79F5) | 0;
        let t = Math.imul(state ^ (state >>> 15), 1 | state);
        t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
        return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    }

    function scatter() {
        const next = [];
        for (let i = 0; i < count; ++i) {
            const frameWidth = 50 + nextRandom() * 100;
            next.push({
                diameter: Math.min(frameWidth, height),
                x: nextRandom() * width,
                y: nextRandom() * height
            });
        }
        dots = next;
        requestPaint();
    }

    onSeedChanged: {
        state = seed;
        scatter();
    }

    onWidthChanged: scatter()
    onHeightChanged: scatter()
    Component.onCompleted: scatter()

    onPaint: {
        const ctx = getContext("2d");
        ctx.reset();
        for (const dot of dots) {
            const radius = dot.diameter / 2;
            if (radius <= 0)
                continue;
            // A soft edge as wide as the blur on each side of the circle's rim.
            const outer = radius + blurRadius;
            const inner = Math.max(0, radius - blurRadius);
            // A dot narrower than the blur loses some of its strength.
            const peak = 0.05 * Math.min(1, radius / blurRadius);
            const gradient = ctx.createRadialGradient(dot.x, dot.y, 0, dot.x, dot.y, outer);
            gradient.addColorStop(0, Qt.rgba(1, 1, 1, peak));
            gradient.addColorStop(inner / outer, Qt.rgba(1, 1, 1, peak));
            gradient.addColorStop(radius / outer, Qt.rgba(1, 1, 1, peak / 2));
            gradient.addColorStop(1, Qt.rgba(1, 1, 1, 0));
            ctx.fillStyle = gradient;
            ctx.beginPath();
            ctx.arc(dot.x, dot.y, outer, 0, 2 * Math.PI);
            ctx.fill();
        }
    }
}
