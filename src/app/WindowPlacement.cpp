// Placement arithmetic for the main window (screen coordinates grow downwards).
#include "WindowPlacement.h"

#include <QtGlobal>
#include <algorithm>
#include <cmath>

namespace WindowPlacement {
namespace {

// Works out the window's rectangle from plain geometry. placeWindow first shrinks the size to the
// usable area, takes a wanted corner from besideIcon or cornerNearestPanel, then passes each axis
// through clampInto, so those two may return positions outside the area.
int clampInto(int position, int length, int areaStart, int areaLength)
{
    // Also keeps std::clamp's upper bound from dropping below its lower one, which is undefined.
    if (length >= areaLength)
        return areaStart;
    return std::clamp(position, areaStart, areaStart + areaLength - length);
}

// Without the icon's geometry: the corner on the side where a panel takes room
// from the screen, top right when nothing tells.
QPoint cornerNearestPanel(const QSize &window, const QRect &screen, const QRect &available)
{
    const int topInset = available.top() - screen.top();
    // QRect::bottom() is top + height - 1; the -1 cancels out here: 1079 - 1039 gives a 40-pixel
    // panel.
    const int bottomInset = screen.bottom() - available.bottom();
    const int leftInset = available.left() - screen.left();
    const int rightInset = screen.right() - available.right();
    const bool bottom = bottomInset > topInset;
    const bool left = leftInset > rightInset;
    const int x = left ? available.left() + kGap : available.left() + available.width() - window.width() - kGap;
    const int y = bottom ? available.top() + available.height() - window.height() - kGap : available.top() + kGap;
    return {x, y};
}

QPoint besideIcon(const QRect &icon, const QSize &window, const QRect &screen)
{
    // A 24-wide icon at x = 1800 and a 900-wide window give 1362; on a 1920-wide area clampInto
    // moves that to 1020.
    const int x = int(std::floor(icon.x() + icon.width() * 0.5 - window.width() * 0.5));
    const bool iconInLowerHalf = icon.y() + icon.height() * 0.5 > screen.y() + screen.height() * 0.5;
    const int y = iconInLowerHalf ? icon.y() - kGap - window.height() : icon.y() + icon.height() + kGap;
    return {x, y};
}

}  // namespace

QRect placeWindow(const QRect &icon, const QSize &window, const QRect &screen, const QRect &available)
{
    const QRect area = available.isEmpty() ? screen : available;
    const QSize size = window.boundedTo(area.size());
    const QPoint wanted = icon.isEmpty() ? cornerNearestPanel(size, screen, area) : besideIcon(icon, size, screen);
    return {clampInto(wanted.x(), size.width(), area.x(), area.width()),
            clampInto(wanted.y(), size.height(), area.y(), area.height()), size.width(), size.height()};
}

}  // namespace WindowPlacement
