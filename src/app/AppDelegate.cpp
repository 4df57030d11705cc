// Launch: menu bar, theme manager, bridge, no taskbar entry. Shutdown: bridge stop.
#include "AppDelegate.h"

#include "MenuBarController.h"
#include "SettingsEffects.h"
#include "bridge/DownloadServer.h"
#include "engine/DownloadManager.h"
#include "settings/AppSettings.h"
#include "settings/ThemeManager.h"

#include <QGuiApplication>

std::optional<quint16> AppDelegate::bridgePortOverride()
{
    bool ok = false;
    const uint port = qEnvironmentVariable("KESTRIFY_BRIDGE_PORT").toUInt(&ok);
    if (!ok || port > 65535)
        return std::nullopt;
    return quint16(port);
}

DownloadServer &AppDelegate::bridge()
{
    if (const std::optional<quint16> port = bridgePortOverride()) {
        if (!m_testBridge)
            m_testBridge = new DownloadServer(*port, &DownloadManager::shared(), this);
        return *m_testBridge;
    }
    return DownloadServer::shared();
}

void AppDelegate::applicationDidFinishLaunching()
{
    MenuBarController &menuBar = MenuBarController::shared();
    menuBar.setupMenuBar();
    ThemeManager::shared();
    new SettingsEffects(AppSettings::shared(), bridge(), DownloadManager::shared(), this);
    bridge().start();
    DownloadManager::shared().removeDownloadsWithMissingFiles();
    // No taskbar entry: the window is a tool window while a tray shows the icon.
    QGuiApplication::setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
    if (!menuBar.hasTray())
        menuBar.toggleWindow();
}

void AppDelegate::applicationWillTerminate() { bridge().stop(); }
