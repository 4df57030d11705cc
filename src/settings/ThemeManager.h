// The colour scheme in force, worked out once at start from the theme setting and,
// for "Auto", from the desktop's own light or dark answer.
#pragma once

#include "AppSettings.h"

#include <QObject>
#include <functional>
#include <optional>

class ThemeManager : public QObject {
    Q_OBJECT
public:
    enum class ColorScheme { light, dark };
    Q_ENUM(ColorScheme)

    // The desktop's scheme, or nothing when it gives no answer. Supplied by the
    // application, which can ask the GUI toolkit.
    using DesktopColorScheme = std::function<std::optional<ColorScheme>()>;

private:
    Q_PROPERTY(ColorScheme currentColorScheme READ currentColorScheme NOTIFY currentColorSchemeChanged)

public:
    // Must be called before the first shared(); without it the desktop gives no answer.
    static void setDesktopColorScheme(DesktopColorScheme source);
    static ThemeManager &shared();

    ThemeManager(AppSettings &settings, DesktopColorScheme desktop, QObject *parent = nullptr);

    static ColorScheme schemeFor(AppSettings::AppTheme theme, std::optional<ColorScheme> desktop);

    ColorScheme currentColorScheme() const { return m_currentColorScheme; }

    // Recomputes the scheme from the current theme setting; run once, on creation.
    void updateTheme();

signals:
    void currentColorSchemeChanged();

private:
    AppSettings &m_settings;
    DesktopColorScheme m_desktop;
    ColorScheme m_currentColorScheme = ColorScheme::dark;
};
