#include "EngineSettingsBinding.h"

#include "AppSettings.h"

EngineSettingsSource engineSettingsSource(const AppSettings &settings)
{
    return [&settings] {
        EngineSettings values;
        values.downloadFolder = settings.downloadFolder().toLocalFile();
        values.maxConnections = settings.maxConnections();
        return values;
    };
}
