// Blur behind a translucent window where the desktop's compositor offers it: on X11 through
// the window property KWin reads (X11Blur), under Wayland through KDE's blur protocol
// (WaylandBlur). Elsewhere nothing is asked and the window stays as it is.
#pragma once

class QWindow;

namespace CompositorBlur {

// True when the window's display has a compositor that blurs behind windows on request.
bool isOffered();
// Asks for blur behind the whole window; true when asked. Call once the window exists
// natively (after create() or show()); harmless everywhere else. Under Wayland the window
// is blurred again each time it is shown from then on.
bool request(QWindow *window);

}  // namespace CompositorBlur
