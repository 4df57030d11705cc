// Blur behind a window on X11: KWin's _KDE_NET_WM_BLUR_BEHIND_REGION, announced by the
// atom existing while its blur effect runs.
#pragma once

class QWindow;

namespace X11Blur {

// True when the X server has the blur atom, i.e. a compositor blurs behind windows on request.
bool isOffered();
// Sets an empty region (the whole window) on the native window; false when it has none yet.
bool request(QWindow *window);

}  // namespace X11Blur
