// Fills its area with the primary gradient, corner to corner.
import QtQuick
import QtQuick.Shapes

Shape {
    id: fill

    ShapePath {
        strokeWidth: -1
        fillGradient: LinearGradient {
            x1: 0
            y1: 0
            x2: fill.width
            y2: fill.height
            GradientStop { position: 0; color: GlassTheme.primaryGradientStart }
            GradientStop { position: 1; color: GlassTheme.primaryGradientEnd }
        }
        startX: 0
        startY: 0
        PathLine { x: fill.width; y: 0 }
        PathLine { x: fill.width; y: fill.height }
        PathLine { x: 0; y: fill.height }
        PathLine { x: 0; y: 0 }
    }
}
