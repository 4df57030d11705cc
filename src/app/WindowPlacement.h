// Where the main window opens: centred under the tray icon (or above it when the icon
// sits low on the screen), or in the corner nearest the panel when the tray gives no
// geometry. The result always lies inside the screen's available area.
#pragma once

#include <QRect>
#include <QSize>

namespace WindowPlacement {

// Gap between the icon's edge and the window, in logical pixels.
constexpr int kGap = 5;

// icon: the tray icon's global geometry (empty when unknown); window: the current size;
// screen, available: the full and the usable area of the screen the icon is on.
// Returns the window's new geometry; its size changes only when it cannot fit.
QRect placeWindow(const QRect &icon, const QSize &window, const QRect &screen, const QRect &available);

}  // namespace WindowPlacement
