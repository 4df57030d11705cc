// Start-up and shutdown of the tray application, in their fixed order.
#pragma once

#include <QObject>
#include <optional>

class DownloadServer;

class AppDelegate : public QObject {
    Q_OBJECT
public:
    // The bridge's port from KESTRIFY_BRIDGE_PORT (tests only; 0: any free port, named
    // in the bridge's log line); nothing when unset or not a port.
    static std::optional<quint16> bridgePortOverride();

    // Tray icon and hidden window, theme, bridge; the window shows at once without a tray.
    void applicationDidFinishLaunching();
    // Stops the bridge; downloads, their files and the settings are left as they are.
    void applicationWillTerminate();
    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }

private:
    DownloadServer &bridge();

    DownloadServer *m_testBridge = nullptr;
};
