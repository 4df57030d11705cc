// What the engine reads of the user's preferences. The app hands the manager a source that
// reads them where they are kept; the engine asks it on the main thread whenever it needs them.
#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>

struct EngineSettings {
    QString downloadFolder;  // local path of the folder finished files go to
    qint64 maxConnections = 16;  // connections of one segmented download

    // ~/Downloads (or the platform's download folder) and 16 connections.
    static EngineSettings defaults();
};

using EngineSettingsSource = std::function<EngineSettings()>;
