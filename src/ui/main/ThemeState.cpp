// Reads the shared ThemeManager once per question; it is computed at launch only.
#include "ThemeState.h"

#include "settings/ThemeManager.h"

ThemeState::ThemeState(QObject *parent) : QObject(parent) {}

bool ThemeState::light() { return ThemeManager::shared().currentColorScheme() == ThemeManager::ColorScheme::light; }
