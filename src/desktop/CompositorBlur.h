// Blur behind a translucent window where the desktop's compositor offers it: on X11,
// KWin's _KDE_NET_WM_BLUR_BEHIND_REGION, announced by the atom existing while its blur
// effect runs. Elsewhere nothing is asked and the window stays as it is.
#pragma once

class QWindow;

namespace CompositorBlur {

// True when the window's display has a compositor that blurs behind windows on request.
bool isOffered();
// Asks for blur behind the whole window; true when asked. Call once the window exists
// natively (after create() or show()); harmless everywhere else.
bool request(QWindow *window);

}  // namespace CompositorBlur
