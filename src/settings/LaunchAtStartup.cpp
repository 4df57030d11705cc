// Follows the setting; a failure to write the entry is logged and changes nothing else.
#include "LaunchAtStartup.h"

#include "AppSettings.h"
#include "AutostartEntry.h"
#include "engine/Log.h"

LaunchAtStartup::LaunchAtStartup(AppSettings &settings, const QString &executable, QObject *parent)
    : QObject(parent), m_settings(settings), m_executable(executable)
{
    connect(&m_settings, &AppSettings::launchAtStartupChanged, this, &LaunchAtStartup::apply);
    apply();
}

void LaunchAtStartup::apply()
{
    if (!AutostartEntry::apply(m_settings.launchAtStartup(), m_executable))
        Log::line(QStringLiteral("❌ Could not update the autostart entry %1").arg(AutostartEntry::path()));
}
