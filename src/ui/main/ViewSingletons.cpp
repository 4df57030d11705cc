// Guarded pointers to what the app provided: an object deleted meanwhile counts as not provided.
#include "ViewSingletons.h"

#include "engine/DownloadManager.h"
#include "settings/AppSettings.h"
#include "settings/ThemeManager.h"

// Three process-wide pointers are set together by provide, cleared by withdraw and read through
// accessors that return references. Nothing here owns or deletes the objects.
QPointer<DownloadManager> ViewSingletons::s_manager;
QPointer<AppSettings> ViewSingletons::s_settings;
QPointer<const ThemeManager> ViewSingletons::s_theme;

// Replaces all three at once, so a null argument clears that pointer even if an earlier call had
// set it.
void ViewSingletons::provide(DownloadManager *manager, AppSettings *settings, const ThemeManager *theme)
{
    s_manager = manager;
    s_settings = settings;
    s_theme = theme;
}

void ViewSingletons::withdraw() { provide(nullptr, nullptr, nullptr); }

DownloadManager &ViewSingletons::manager()
{
    // qFatal does not return, so the dereference below is reached only with an object present.
    if (!s_manager)
        qFatal("A view asked for the DownloadManager before one was provided");
    return *s_manager;
}

AppSettings &ViewSingletons::settings()
{
    if (!s_settings)
        qFatal("A view asked for the AppSettings before they were provided");
    return *s_settings;
}

const ThemeManager &ViewSingletons::theme()
{
    if (!s_theme)
        qFatal("A view asked for the theme before a ThemeManager was provided");
    return *s_theme;
}
