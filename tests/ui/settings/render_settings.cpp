// Renders the settings sheet's pages (and the sheet over the main window) to PNG files.
// Usage: render_settings OUTPUT_DIR
#include "settings/AppSettings.h"
#include "ViewSingletonsFixture.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>
#include <cstdio>

// Loads the settings sheet from the QML plugin's resources and writes a picture of each page, then
// of two page states and of the sheet over the main window. One AppSettings object serves the
// whole run: main changes it or the selected tab, and save() waits for the window to catch up
// before grabbing it. The states therefore build on each other, and the order of the steps decides
// what a picture shows.
Q_IMPORT_QML_PLUGIN(Kestrify_UiPlugin)

namespace {

// Runs a nested event loop for the given time, so bindings, animations and rendering go on
// meanwhile; a plain sleep would block them on this same thread.
void settle(int ms = 400)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Returns false instead of ending the run; main gathers the results with &=, which still calls
// save() after an earlier failure.
bool save(QQuickView &view, const QString &path)
{
    settle();
    const QImage image = view.grabWindow();
    if (image.isNull() || !image.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

}  // namespace

int main(int argc, char *argv[])
{
    // Settings from an empty, private store.
    QTemporaryDir config;
    // Set before the application and settings objects exist, so that neither looks up the user's
    // own configuration directory first.
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationName(QStringLiteral("Kestrify"));
    QGuiApplication::setApplicationName(QStringLiteral("Kestrify"));
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);

    // The sheet's own settings; the views' singletons stand for those the app would provide.
    AppSettings settings;
    const ViewSingletonsFixture views;
    bool ok = true;
    {
        QQuickView view;
        view.setColor(Qt::black);
        view.setInitialProperties({{"settings", QVariant::fromValue<QObject *>(&settings)}});
        view.setSource(QUrl(QStringLiteral("qrc:/Kestrify/Ui/SettingsView.qml")));
        if (view.status() != QQuickView::Ready)
            return 1;
        view.show();
        QQuickItem *root = view.rootObject();
        const char *pages[] = {"general", "downloads", "network"};
        for (int tab = 0; tab < 3; ++tab) {
            root->setProperty("selectedTab", tab);
            ok &= save(view, out + QStringLiteral("/settings-%1.png").arg(QLatin1String(pages[tab])));
        }
        // Network is still selected from the loop's last turn, so changing the setting is enough
        // to alter the page.
        settings.setProxyEnabled(true);
        ok &= save(view, out + QStringLiteral("/settings-network-proxy.png"));
        settings.setProxyEnabled(false);
        // The queue's schedule on, with its times and days, at the page's end.
        root->setProperty("selectedTab", 1);
        settings.setScheduleEnabled(true);
        settings.setScheduleDays({"mon", "tue", "wed", "thu", "fri"});
        QCoreApplication::processEvents();
        // Scrolls to the end: content 700 high in a view 500 high gives contentY 200, and content
        // that fits gives 0.
        for (QQuickItem *item : root->findChildren<QQuickItem *>())
            if (item->inherits("QQuickFlickable"))
                item->setProperty("contentY", std::max(0.0, item->property("contentHeight").toDouble() - item->height()));
        ok &= save(view, out + QStringLiteral("/settings-downloads-schedule.png"));
        settings.setScheduleEnabled(false);
    }
    {
        // The sheet as the main window presents it, from its gear button.
        QQuickView window;
        window.setColor(QColor(30, 24, 48));
        window.setResizeMode(QQuickView::SizeRootObjectToView);
        window.setSource(QUrl(QStringLiteral("qrc:/Kestrify/Ui/ContentView.qml")));
        if (window.status() == QQuickView::Ready) {
            window.resize(900, 600);
            window.show();
            window.rootObject()->setProperty("showSettings", true);
            ok &= save(window, out + QStringLiteral("/settings-sheet.png"));
        } else {
            std::fprintf(stderr, "main window not available; sheet picture skipped\n");
        }
    }
    // A main window that cannot load leaves the result at 0, whereas a settings view that cannot
    // load has already returned 1.
    return ok ? 0 : 1;
}
