/*
 * Turns the user's preferences into engine settings: the returned function keeps only a reference
 * and copies the current values at each call, so it has to be called on the main thread, as the
 * preferences require.
 */
#include "EngineSettingsBinding.h"

#include "AppSettings.h"

EngineSettingsSource engineSettingsSource(const AppSettings &settings)
{
    return [&settings] {
        EngineSettings values;
        values.downloadFolder = settings.downloadFolder().toLocalFile();
        values.maxConnections = settings.maxConnections();
        values.maxActiveDownloads = settings.maxActiveDownloads();
        values.schedule = settings.schedule();
        values.autoRetryFailed = settings.autoRetryFailed();
        // 500 KB/s becomes 500000 bytes per second; zero or less becomes 0, no limit.
        values.speedLimitBytesPerSecond = settings.speedLimit() > 0 ? settings.speedLimit() * 1000 : 0;  // KB/s
        values.proxyEnabled = settings.proxyEnabled();
        values.proxyURL = settings.proxyURL();
        values.useServerTime = settings.useServerTime();
        values.autoRemoveCompleted = settings.autoRemoveCompleted();
        values.autoRemoveDeleted = settings.autoRemoveDeleted();
        return values;
    };
}
