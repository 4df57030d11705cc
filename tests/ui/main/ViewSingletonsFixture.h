// What a view test gives the views' singletons, as the app does at launch: settings loaded from
// the test's own store, a manager of its own (its list in memory only) and the theme those give
// (with the desktop answer passed, else none: "Auto" is dark). Provided from its construction until
// another is provided or it goes (an object destroyed counts as not provided).
#pragma once

#include "ViewSingletons.h"
#include "engine/DownloadManager.h"
#include "settings/AppSettings.h"
#include "settings/ThemeManager.h"

class ViewSingletonsFixture {
public:
    explicit ViewSingletonsFixture(ThemeManager::DesktopColorScheme desktop = {}) : theme(settings, std::move(desktop))
    {
        ViewSingletons::provide(&manager, &settings, &theme);
    }
    ViewSingletonsFixture(const ViewSingletonsFixture &) = delete;
    ViewSingletonsFixture &operator=(const ViewSingletonsFixture &) = delete;

    AppSettings settings;
    DownloadManager manager;
    ThemeManager theme;
};
