// Puts the settings that act outside the settings window to work in the running app:
// the autostart entry, which browser downloads the bridge takes, and standalone windows.
#pragma once

#include <QObject>

class AppSettings;
class DownloadManager;
class DownloadServer;
class LaunchAtStartup;
class StandaloneWindows;

class SettingsEffects : public QObject {
    Q_OBJECT
public:
    // Applies the current values at once (the autostart entry is made to agree) and
    // follows every later change.
    SettingsEffects(AppSettings &settings, DownloadServer &bridge, DownloadManager &manager, QObject *parent = nullptr);

private:
    void updateBridge();

    AppSettings &m_settings;
    DownloadServer &m_bridge;
    LaunchAtStartup *m_launchAtStartup = nullptr;
    StandaloneWindows *m_standaloneWindows = nullptr;
};
