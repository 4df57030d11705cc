// Entry point of the tray application. A second launch hands its URLs to the running
// instance and ends with 0; the first one listens for such launches, then builds the app
// (AppDelegate, the composition root) and connects the desktop session to it.
#include "AppDelegate.h"
#include "DesktopSession.h"
#include "TerminationSignals.h"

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

    AppDelegate delegate;
    // SIGTERM and SIGINT end the app the same way as "Quit Kestrify".
    TerminationSignals terminationSignals([](int) { QCoreApplication::quit(); });
    QTimer::singleShot(0, &delegate, &AppDelegate::applicationDidFinishLaunching);
    // After the launch: the window exists, so the session can connect to it.
    QTimer::singleShot(0, &session, [&session, &delegate] { session.start(delegate.manager(), delegate.menuBar()); });
    return app.exec();
}
