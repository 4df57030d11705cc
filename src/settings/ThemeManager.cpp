// Theme setting plus desktop answer to a light or dark scheme; nothing is observed later.
#include "ThemeManager.h"

#include <QCoreApplication>

ThemeManager &ThemeManager::shared()
{
    // The application object becomes the parent and deletes this with itself, so it has to exist
    // before the first call, and the reference must not be used after it is gone.
    static ThemeManager *instance = new ThemeManager(QCoreApplication::instance());
    return *instance;
}

ThemeManager::ThemeManager(QObject *parent) : QObject(parent) {}

ThemeManager::ThemeManager(const AppSettings &settings, DesktopColorScheme desktop, QObject *parent)
    : QObject(parent)
{
    setSources(settings, std::move(desktop));
}

void ThemeManager::setSources(const AppSettings &settings, DesktopColorScheme desktop)
{
    m_settings = &settings;
    m_desktop = std::move(desktop);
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
    // Without sources the initial dark scheme stands.
    if (!m_settings)
        return;
    const AppSettings::AppTheme theme = m_settings->theme();
    // The desktop is asked only for the auto theme, and only if a function was given: calling an
    // empty std::function throws.
    const std::optional<ColorScheme> desktop =
        theme == AppSettings::AppTheme::autoTheme && m_desktop ? m_desktop() : std::nullopt;
    const ColorScheme scheme = schemeFor(theme, desktop);
    // The scheme starts as dark, so a first result of dark emits nothing; only light does.
    if (scheme == m_currentColorScheme)
        return;
    m_currentColorScheme = scheme;
    emit currentColorSchemeChanged();
}
