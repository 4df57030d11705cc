// The desktop's light or dark answer for the "Auto" theme.
#pragma once

#include "settings/ThemeManager.h"

#include <QColor>
#include <optional>

namespace DesktopColorScheme {

// Qt's colour-scheme hint where this Qt has one, else the lightness of the palette's window colour.
std::optional<ThemeManager::ColorScheme> current();

// Dark when the window colour is perceived darker than mid grey.
ThemeManager::ColorScheme forWindowColor(const QColor &window);

}  // namespace DesktopColorScheme
