// Fills its area with the accent gradient, leading edge to trailing edge.
import QtQuick

Rectangle {
    gradient: Gradient {
        orientation: Gradient.Horizontal
        GradientStop { position: 0; color: GlassTheme.accentGradientStart }
        GradientStop { position: 1; color: GlassTheme.accentGradientEnd }
    }
}
