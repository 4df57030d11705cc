// Reads the provided ThemeManager once per engine; it is computed at launch only.
#include "ThemeState.h"

#include "ViewSingletons.h"
#include "settings/ThemeManager.h"

ThemeState::ThemeState(bool light, QObject *parent) : QObject(parent), m_light(light) {}

ThemeState *ThemeState::create(QQmlEngine *, QJSEngine *)
{
    return new ThemeState(ViewSingletons::theme().currentColorScheme() == ThemeManager::ColorScheme::light);
}
