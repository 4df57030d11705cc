#include "EngineSettingsBinding.h"

#include "AppSettings.h"

EngineSettingsSource engineSettingsSource(const AppSettings &settings)
{
    return [&settings] {
        EngineSettings values;
        values.downloadFolder = settings.downloadFolder().toLocalFile();
        values.maxConnections = settings.maxConnections();
        values.autoRetryFailed = settings.autoRetryFailed();
        values.speedLimit = settings.speedLimit();
        values.proxyEnabled = settings.proxyEnabled();
        values.proxyURL = settings.proxyURL();
        values.useServerTime = settings.useServerTime();
        values.autoRemoveCompleted = settings.autoRemoveCompleted();
        values.autoRemoveDeleted = settings.autoRemoveDeleted();
        return values;
    };
}
