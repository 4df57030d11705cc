// Launch: menu bar, theme manager, bridge, no taskbar entry. Shutdown: bridge stop.
#include "AppDelegate.h"

#include "MenuBarController.h"
#include "bridge/DownloadServer.h"
#include "engine/DownloadManager.h"
#include "settings/ThemeManager.h"

#include <QGuiApplication>

quint16 AppDelegate::bridgePortOverride()
{
    bool ok = false;
    const uint port = qEnvironmentVariable("KESTRIFY_BRIDGE_PORT").toUInt(&ok);
    return ok && port > 0 && port <= 65535 ? quint16(port) : 0;
}

DownloadServer &AppDelegate::bridge()
{
    if (const quint16 port = bridgePortOverride()) {
        if (!m_testBridge)
            m_testBridge = new DownloadServer(port, &DownloadManager::shared(), this);
        return *m_testBridge;
    }
    return DownloadServer::shared();
}

void AppDelegate::applicationDidFinishLaunching()
{
    MenuBarController &menuBar = MenuBarController::shared();
    menuBar.setupMenuBar();
    ThemeManager::shared();
    bridge().start();
    // No taskbar entry: the window is a tool window while a tray shows the icon.
    QGuiApplication::setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
    if (!menuBar.hasTray())
        menuBar.toggleWindow();
}

void AppDelegate::applicationWillTerminate() { bridge().stop(); }
