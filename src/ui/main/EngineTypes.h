// The engine's objects as QML sees them: the manager and the settings the app provided
// (ViewSingletons) as singletons, owned by C++, and the download record.
#pragma once

#include "ViewSingletons.h"
#include "engine/DownloadManager.h"
#include "model/Download.h"
#include "settings/AppSettings.h"

#include <QJSEngine>
#include <QQmlEngine>
#include <QtQml/qqmlregistration.h>

struct DownloadManagerForeign {
    Q_GADGET
    QML_FOREIGN(DownloadManager)
    QML_NAMED_ELEMENT(DownloadManager)
    QML_SINGLETON
public:
    static DownloadManager *create(QQmlEngine *, QJSEngine *)
    {
        DownloadManager *manager = &ViewSingletons::manager();
        QJSEngine::setObjectOwnership(manager, QJSEngine::CppOwnership);
        return manager;
    }
};

struct AppSettingsForeign {
    Q_GADGET
    QML_FOREIGN(AppSettings)
    QML_NAMED_ELEMENT(AppSettings)
    QML_SINGLETON
public:
    static AppSettings *create(QQmlEngine *, QJSEngine *)
    {
        AppSettings *settings = &ViewSingletons::settings();
        QJSEngine::setObjectOwnership(settings, QJSEngine::CppOwnership);
        return settings;
    }
};

struct DownloadForeign {
    Q_GADGET
    QML_FOREIGN(Download)
    QML_NAMED_ELEMENT(Download)
    QML_UNCREATABLE("Downloads are created by the DownloadManager.")
};
