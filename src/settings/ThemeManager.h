// The colour scheme in force, worked out once at start from the theme setting and,
// for "Auto", from the desktop's own light or dark answer. The app gives it both sources;
// it reaches for neither itself. Main thread only.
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
    // Created on first use, dark until it is given its sources.
    static ThemeManager &shared();

    explicit ThemeManager(QObject *parent = nullptr);
    // With its sources: the scheme is computed at once.
    ThemeManager(const AppSettings &settings, DesktopColorScheme desktop, QObject *parent = nullptr);

    static ColorScheme schemeFor(AppSettings::AppTheme theme, std::optional<ColorScheme> desktop);

    ColorScheme currentColorScheme() const { return m_currentColorScheme; }

    // Where the scheme comes from (`settings` must outlive this; without `desktop` the desktop gives
    // no answer); computes it from them at once.
    void setSources(const AppSettings &settings, DesktopColorScheme desktop);

    // Recomputes the scheme from the current theme setting; run once, when the sources are given.
    void updateTheme();

signals:
    void currentColorSchemeChanged();

private:
    const AppSettings *m_settings = nullptr;
    DesktopColorScheme m_desktop;
    ColorScheme m_currentColorScheme = ColorScheme::dark;
};
