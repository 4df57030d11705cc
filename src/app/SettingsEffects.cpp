// The bridge gets a copy of its two flags at every change; it never reads the settings itself.
#include "SettingsEffects.h"

#include "StandaloneWindows.h"
#include "bridge/DownloadServer.h"
#include "settings/AppSettings.h"
#include "settings/LaunchAtStartup.h"

#include <QCoreApplication>

// Creates the autostart and standalone-window helpers as its own children, then copies two browser
// flags into the bridge, once at construction and again whenever either flag changes.
SettingsEffects::SettingsEffects(AppSettings &settings, DownloadServer &bridge, DownloadManager &manager,
                                 QObject *parent)
    : QObject(parent), m_settings(settings), m_bridge(bridge)
{
    m_launchAtStartup = new LaunchAtStartup(settings, QCoreApplication::applicationFilePath(), this);
    m_standaloneWindows = new StandaloneWindows(manager, settings, this);
    connect(&settings, &AppSettings::interceptBrowserChanged, this, &SettingsEffects::updateBridge);
    connect(&settings, &AppSettings::skipWebPagesChanged, this, &SettingsEffects::updateBridge);
    // The signals report later changes only; without this call the bridge would not get the
    // current values until a flag changed.
    updateBridge();
}

void SettingsEffects::updateBridge()
{
    m_bridge.setSettings({m_settings.interceptBrowser(), m_settings.skipWebPages()});
}
