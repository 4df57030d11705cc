// Reads the desktop's scheme from the GUI toolkit.
#include "DesktopColorScheme.h"

#include <QGuiApplication>
#include <QPalette>
#include <QStyleHints>

namespace DesktopColorScheme {

ThemeManager::ColorScheme forWindowColor(const QColor &window)
{
    return qGray(window.rgb()) < 128 ? ThemeManager::ColorScheme::dark : ThemeManager::ColorScheme::light;
}

std::optional<ThemeManager::ColorScheme> current()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    switch (QGuiApplication::styleHints()->colorScheme()) {
    case Qt::ColorScheme::Dark:
        return ThemeManager::ColorScheme::dark;
    case Qt::ColorScheme::Light:
        return ThemeManager::ColorScheme::light;
    case Qt::ColorScheme::Unknown:
        break;
    }
#endif
    if (!qGuiApp)
        return std::nullopt;
    return forWindowColor(QGuiApplication::palette().color(QPalette::Active, QPalette::Window));
}

}  // namespace DesktopColorScheme
