// The tray application's composition root: it makes the settings, the download manager with
// its kept list, the theme, the tray and the bridge, hands each the others it needs (and the
// views their singletons), and runs start-up and shutdown in their fixed order. It is the one
// place of the app that reaches the shared instances; everything else is handed what it uses.
// Main thread only.
#pragma once

#include "store/DownloadStore.h"

#include <QObject>
#include <optional>

class AppSettings;
class DownloadManager;
class DownloadServer;
class MenuBarController;
class ThemeManager;

class AppDelegate : public QObject {
    Q_OBJECT
public:
    // The bridge's port from KESTRIFY_BRIDGE_PORT (tests only; 0: any free port, named
    // in the bridge's log line); nothing when unset or not a port.
    static std::optional<quint16> bridgePortOverride();

    // Builds and wires everything; the list kept on disk starts loading. Nothing is shown yet.
    explicit AppDelegate(QObject *parent = nullptr);
    ~AppDelegate() override;

    // What the desktop session connects to.
    DownloadManager &manager() const { return m_manager; }
    MenuBarController &menuBar() const { return m_menuBar; }

    // Tray icon and hidden window, bridge; the window shows at once without a tray.
    void applicationDidFinishLaunching();
    // Stops the bridge; downloads, their files and the settings are left as they are.
    void applicationWillTerminate();
    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }

private:
    AppSettings &m_settings;
    DownloadManager &m_manager;
    // The list kept across launches, written to the last time at quit.
    DownloadStore m_store;
    ThemeManager &m_theme;
    MenuBarController &m_menuBar;
    DownloadServer &m_bridge;
};
