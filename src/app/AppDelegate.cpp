// Construction wires the parts in dependency order (settings, manager and store, theme, views,
// tray, bridge); launch shows them; quit commits waiting cancels, writes the list, stops the bridge.
#include "AppDelegate.h"

#include "DesktopColorScheme.h"
#include "MenuBarController.h"
#include "PendingCancels.h"
#include "SettingsEffects.h"
#include "ViewSingletons.h"
#include "bridge/DownloadServer.h"
#include "engine/DownloadManager.h"
#include "settings/AppSettings.h"
#include "settings/EngineSettingsBinding.h"
#include "settings/ThemeManager.h"

#include <QCoreApplication>
#include <QGuiApplication>

namespace {
// The bridge on its usual port, or one of the tests' own choosing.
DownloadServer &makeBridge(QObject *owner)
{
    if (const std::optional<quint16> port = AppDelegate::bridgePortOverride())
        return *new DownloadServer(*port, nullptr, owner);
    return DownloadServer::shared();
}
}  // namespace

std::optional<quint16> AppDelegate::bridgePortOverride()
{
    bool ok = false;
    const uint port = qEnvironmentVariable("KESTRIFY_BRIDGE_PORT").toUInt(&ok);
    if (!ok || port > 65535)
        return std::nullopt;
    return quint16(port);
}

AppDelegate::AppDelegate(QObject *parent)
    : QObject(parent),
      m_settings(AppSettings::shared()),
      m_manager(DownloadManager::shared()),
      m_theme(ThemeManager::shared()),
      m_menuBar(MenuBarController::shared()),
      m_bridge(makeBridge(this))
{
    m_manager.setSettingsSource(engineSettingsSource(m_settings));
    m_manager.useStore(&m_store);
    // A new speed limit acts on running transfers at once.
    connect(&m_settings, &AppSettings::speedLimitChanged, &m_manager, &DownloadManager::applySettings);
    // Worked out once, before any view reads it.
    m_theme.setSources(m_settings, &DesktopColorScheme::current);
    ViewSingletons::provide(&m_manager, &m_settings, &m_theme);
    m_menuBar.setManager(&m_manager);
    m_bridge.setManager(&m_manager);

    // Cancels still waiting under the window's Undo bar run first, so the list kept is the one
    // shown; then the list is written the last time, and the bridge stops.
    connect(qApp, &QCoreApplication::aboutToQuit, &m_manager, [] { PendingCancels::commitEverywhere(); });
    connect(qApp, &QCoreApplication::aboutToQuit, &m_manager, &DownloadManager::releaseStore);
    connect(qApp, &QCoreApplication::aboutToQuit, this, &AppDelegate::applicationWillTerminate);
}

AppDelegate::~AppDelegate() { ViewSingletons::withdraw(); }

void AppDelegate::applicationDidFinishLaunching()
{
    m_menuBar.setupMenuBar();
    new SettingsEffects(m_settings, m_bridge, m_manager, this);
    m_bridge.start();
    m_manager.removeDownloadsWithMissingFiles();
    // No taskbar entry: the window is a tool window while a tray shows the icon.
    QGuiApplication::setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
    if (!m_menuBar.hasTray())
        m_menuBar.toggleWindow();
}

void AppDelegate::applicationWillTerminate() { m_bridge.stop(); }
