// Blur behind a window under Wayland: KDE's org_kde_kwin_blur_manager global, advertised
// while the compositor's blur effect runs.
#pragma once

class QWindow;

namespace WaylandBlur {

// True when the compositor advertises the blur manager now.
bool isOffered();
// Asks for blur behind the whole of the window's surface; true when asked now. From then on
// the window follows its surface: a blur object lives with each surface Qt makes for it
// (a hidden window loses its surface and gets a new one when shown again) and is released
// when the window is hidden or destroyed.
bool request(QWindow *window);

}  // namespace WaylandBlur
