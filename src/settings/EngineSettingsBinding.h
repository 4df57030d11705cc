// The engine's settings read from the user's preferences.
#pragma once

#include "engine/EngineSettings.h"

class AppSettings;

// A source that reads `settings` each time the engine asks; `settings` must outlive it.
EngineSettingsSource engineSettingsSource(const AppSettings &settings);
