// What the engine reads of the user's preferences. The app hands the manager a source that
// reads them where they are kept; the engine asks it on the main thread whenever it needs them.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>

inline constexpr int kMinActiveDownloads = 1;
inline constexpr int kMaxActiveDownloads = 20;
inline constexpr int kDefaultActiveDownloads = 3;

// Start and stop times of the queue on the days it runs; a window whose stop is not after its
// start runs past midnight into the next day. Off: always open.
struct QueueSchedule {
    bool enabled = false;
    int startMinute = 0;        // minutes after midnight, local time
    int stopMinute = 0;
    quint8 days = 0x7f;         // bit 0 Monday ... bit 6 Sunday: the days a window starts on

    bool isOpenAt(const QDateTime &localTime) const;
    // The days' bits from their names ("mon", ... "sun") and back.
    static quint8 daysFromNames(const QStringList &names);
    static QStringList namesOfDays(quint8 days);
    bool operator==(const QueueSchedule &) const = default;
};

struct EngineSettings {
    QString downloadFolder;  // local path of the folder finished files go to
    qint64 maxConnections = 16;  // connections of one segmented download
    int maxActiveDownloads = kDefaultActiveDownloads;  // downloads running at once; the rest wait queued
    QueueSchedule schedule;      // when queued downloads may run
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
