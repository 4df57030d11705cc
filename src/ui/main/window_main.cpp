// Shows the download window in a plain window, without the tray (development and tests). It
// makes its own manager (its list in memory only), settings and theme and gives them to the views.
#include "ViewSingletons.h"
#include "engine/DownloadManager.h"
#include "settings/AppSettings.h"
#include "settings/EngineSettingsBinding.h"
#include "settings/ThemeManager.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(Kestrify_UiPlugin)

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationName(QStringLiteral("Kestrify"));
    QGuiApplication::setApplicationName(QStringLiteral("Kestrify"));

    AppSettings settings;
    DownloadManager manager;
    manager.setSettingsSource(engineSettingsSource(settings));
    const ThemeManager theme(settings, {});
    ViewSingletons::provide(&manager, &settings, &theme);
    QQuickView view;
    // The module lives in the resources, at qrc:/Kestrify/Ui.
    view.engine()->addImportPath(QStringLiteral("qrc:/"));
    view.setColor(Qt::transparent);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setTitle(QStringLiteral("Kestrify"));
    QObject::connect(view.engine(), &QQmlEngine::quit, &app, &QGuiApplication::quit);
    view.setSource(QUrl(QStringLiteral("qrc:/Kestrify/Ui/ContentView.qml")));
    if (view.status() != QQuickView::Ready)
        return 1;
    // Ctrl+Q in the window.
    QObject::connect(view.rootObject(), SIGNAL(quitRequested()), &app, SLOT(quit()));
    view.setMinimumSize(view.rootObject()->property("minimumSize").toSize());
    view.resize(view.initialSize());
    view.show();
    return app.exec();
}
