// What the engine reads of the user's preferences. The app hands the manager a source that
// reads them where they are kept; the engine asks it on the main thread whenever it needs them.
#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>

struct EngineSettings {
    QString downloadFolder;  // local path of the folder finished files go to
    qint64 maxConnections = 16;  // connections of one segmented download
    bool autoRetryFailed = true;  // transient failures are tried again after a wait
    qint64 speedLimitBytesPerSecond = 0;  // for all downloads together; 0 or less: none
    bool proxyEnabled = false;
    QString proxyURL;             // http://, https://, socks5:// or socks5h://, credentials allowed
    bool useServerTime = true;    // a finished file takes the server's Last-Modified
    bool autoRemoveCompleted = false;  // a completed download leaves the list
    bool autoRemoveDeleted = false;    // a completed download whose file is gone leaves the list

    // ~/Downloads (or the platform's download folder) and 16 connections.
    static EngineSettings defaults();
};

using EngineSettingsSource = std::function<EngineSettings()>;
