// The desktop's light or dark answer for the "Auto" theme: the desktop portal's
// appearance setting where a portal answers on the session bus, else Qt's hint or the
// palette. Asked on the main thread, once at launch.
#pragma once

#include "settings/ThemeManager.h"

#include <QColor>
#include <QDBusConnection>
#include <optional>

namespace DesktopColorScheme {

// The portal's answer first, then Qt's colour-scheme hint where this Qt has one, else
// the lightness of the palette's window colour.
std::optional<ThemeManager::ColorScheme> current();

// org.freedesktop.appearance color-scheme read from the portal on that bus: 1 dark,
// 2 light; nothing for 0 (no preference), another value, or no portal.
std::optional<ThemeManager::ColorScheme> fromPortal(const QDBusConnection &bus);
std::optional<ThemeManager::ColorScheme> forPortalValue(uint value);

// Dark when the window colour is perceived darker than mid grey.
ThemeManager::ColorScheme forWindowColor(const QColor &window);

}  // namespace DesktopColorScheme
