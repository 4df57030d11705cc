// What KWin shows on its active output, read back over its ScreenShot2 D-Bus interface. KWin
// answers only trusted programs unless it runs with KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1,
// as WaylandCompositor starts it.
#pragma once

#include <QDBusConnection>
#include <QImage>
#include <QString>

namespace KWinScreenshot {

// The picture, or a null image with the reason in *error.
QImage captureActiveScreen(const QDBusConnection &bus, QString *error);

}  // namespace KWinScreenshot
