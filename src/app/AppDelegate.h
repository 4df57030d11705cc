// Start-up and shutdown of the tray application, in their fixed order.
#pragma once

#include <QObject>

class DownloadServer;

class AppDelegate : public QObject {
    Q_OBJECT
public:
    // Port for the bridge, KESTRIFY_BRIDGE_PORT in tests; 0 keeps the usual one.
    static quint16 bridgePortOverride();

    // Tray icon and hidden window, theme, bridge; the window shows at once without a tray.
    void applicationDidFinishLaunching();
    // Stops the bridge; downloads, their files and the settings are left as they are.
    void applicationWillTerminate();
    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }

private:
    DownloadServer &bridge();

    DownloadServer *m_testBridge = nullptr;
};
