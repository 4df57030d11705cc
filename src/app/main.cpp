// Entry point of the tray application.
#include "AppDelegate.h"
#include "DesktopColorScheme.h"
#include "TerminationSignals.h"
#include "engine/DownloadManager.h"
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
    ThemeManager::setDesktopColorScheme(&DesktopColorScheme::current);

    DownloadManager::shared().setSettingsSource(engineSettingsSource(AppSettings::shared()));
    // A new speed limit acts on running transfers at once.
    QObject::connect(&AppSettings::shared(), &AppSettings::speedLimitChanged, &DownloadManager::shared(),
                     &DownloadManager::applySettings);
    AppDelegate delegate;
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::applicationWillTerminate);
    // SIGTERM and SIGINT end the app the same way as "Quit Kestrify".
    TerminationSignals terminationSignals([](int) { QCoreApplication::quit(); });
    QTimer::singleShot(0, &delegate, &AppDelegate::applicationDidFinishLaunching);
    return app.exec();
}
