// Theme setting plus desktop answer to a light or dark scheme; nothing is observed later.
#include "ThemeManager.h"

#include <QCoreApplication>

namespace {
ThemeManager::DesktopColorScheme &desktopSource()
{
    static ThemeManager::DesktopColorScheme source;
    return source;
}
}  // namespace

void ThemeManager::setDesktopColorScheme(DesktopColorScheme source) { desktopSource() = std::move(source); }

ThemeManager &ThemeManager::shared()
{
    static ThemeManager *instance =
        new ThemeManager(AppSettings::shared(), desktopSource(), QCoreApplication::instance());
    return *instance;
}

ThemeManager::ThemeManager(AppSettings &settings, DesktopColorScheme desktop, QObject *parent)
    : QObject(parent), m_settings(settings), m_desktop(std::move(desktop))
{
    updateTheme();
}

ThemeManager::ColorScheme ThemeManager::schemeFor(AppSettings::AppTheme theme, std::optional<ColorScheme> desktop)
{
    switch (theme) {
    case AppSettings::AppTheme::light:
        return ColorScheme::light;
    case AppSettings::AppTheme::dark:
        return ColorScheme::dark;
    case AppSettings::AppTheme::autoTheme:
        break;
    }
    // No answer from the desktop counts as dark.
    return desktop.value_or(ColorScheme::dark);
}

void ThemeManager::updateTheme()
{
    const std::optional<ColorScheme> desktop =
        m_settings.theme() == AppSettings::AppTheme::autoTheme && m_desktop ? m_desktop() : std::nullopt;
    const ColorScheme scheme = schemeFor(m_settings.theme(), desktop);
    if (scheme == m_currentColorScheme)
        return;
    m_currentColorScheme = scheme;
    emit currentColorSchemeChanged();
}
