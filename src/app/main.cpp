// Entry point of the tray application. A second launch hands its URLs to the running
// instance and ends with 0; the first one listens for such launches.
#include "AppDelegate.h"
#include "DesktopColorScheme.h"
#include "DesktopSession.h"
#include "PendingCancels.h"
#include "TerminationSignals.h"
#include "engine/DownloadManager.h"
#include "store/DownloadStore.h"
#include "settings/AppSettings.h"
#include "settings/EngineSettingsBinding.h"
#include "settings/ThemeManager.h"

#include <QApplication>
#include <QQmlExtensionPlugin>
#include <QTimer>

Q_IMPORT_QML_PLUGIN(Kestrify_UiPlugin)

int main(int argc, char *argv[])
{
    QApplication::setOrganizationName(QStringLiteral("Kestrify"));
    QApplication::setApplicationName(QStringLiteral("Kestrify"));
    QApplication::setDesktopFileName(QStringLiteral("kestrify"));
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    DesktopSession session(DesktopSession::urlArguments(QCoreApplication::arguments()));
    if (session.handedOver())
        return 0;
    ThemeManager::setDesktopColorScheme(&DesktopColorScheme::current);

    DownloadManager &manager = DownloadManager::shared();
    manager.setSettingsSource(engineSettingsSource(AppSettings::shared()));
    // The list kept across launches, written to the last time at quit.
    DownloadStore store;
    manager.useStore(&store);
    // Cancels still waiting under the window's Undo bar run first, so the list kept is the one shown.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &manager, [] { PendingCancels::commitEverywhere(); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &manager, &DownloadManager::releaseStore);
    // A new speed limit acts on running transfers at once.
    QObject::connect(&AppSettings::shared(), &AppSettings::speedLimitChanged, &manager, &DownloadManager::applySettings);
    AppDelegate delegate;
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::applicationWillTerminate);
    // SIGTERM and SIGINT end the app the same way as "Quit Kestrify".
    TerminationSignals terminationSignals([](int) { QCoreApplication::quit(); });
    QTimer::singleShot(0, &delegate, &AppDelegate::applicationDidFinishLaunching);
    // After the launch: the window exists, so the session can connect to it.
    QTimer::singleShot(0, &session, &DesktopSession::start);
    return app.exec();
}
