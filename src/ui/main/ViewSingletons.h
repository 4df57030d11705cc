// The objects behind the views' singletons DownloadManager, AppSettings and ThemeState. The app
// (or a test) makes them and provides them here before it loads a view; every QML engine then
// takes these same instances, the views never make their own. A view loaded while none is provided
// is a wiring fault and stops the process with a message naming the missing one. Main thread only.
#pragma once

#include <QPointer>

class AppSettings;
class DownloadManager;
class ThemeManager;

class ViewSingletons {
public:
    // Each must outlive the views loaded while it is provided.
    static void provide(DownloadManager *manager, AppSettings *settings, const ThemeManager *theme);
    // Nothing is provided any more (the objects are going).
    static void withdraw();

    // For the singletons' create functions: the provided object, or a fatal error.
    static DownloadManager &manager();
    static AppSettings &settings();
    static const ThemeManager &theme();

private:
    static QPointer<DownloadManager> s_manager;
    static QPointer<AppSettings> s_settings;
    static QPointer<const ThemeManager> s_theme;
};
