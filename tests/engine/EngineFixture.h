// Shared steps of the engine tests: a manager of the test's own, adding a download and
// waiting for it, and what is left in the temporary folder.
#pragma once

#include "TestEnvironment.h"
#include "TestHttpServer.h"
#include "engine/DownloadManager.h"
#include "settings/AppSettings.h"

#include <QDir>
#include <QSignalSpy>
#include <QtTest/QTest>

inline Download *addAndWait(DownloadManager &manager, const QUrl &url, const QString &cookies = {},
                            const HeaderList &headers = {})
{
    Download *added = nullptr;
    bool done = false;
    manager.addDownload(url, cookies, headers, [&](Download *download) {
        added = download;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 30000))
        return nullptr;
    return added;
}

inline bool isFinished(const Download *download)
{
    const DownloadStatus status = download->status();
    return status == DownloadStatus::completed || status == DownloadStatus::failed;
}

inline bool waitUntilFinished(const Download *download, int timeoutMs = 60000)
{
    return QTest::qWaitFor([download] { return isFinished(download); }, timeoutMs);
}

// Files of a download still in the temporary folder.
inline QStringList leftovers(const DownloadManager &manager, const Download *download)
{
    return QDir(manager.temporaryDirectory()).entryList({download->idText() + QLatin1Char('*')}, QDir::Files | QDir::Hidden);
}

inline QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

inline QString downloadsDir() { return TestEnvironment::setUp().downloadsDir(); }

// Before each case: an empty Downloads folder as the download folder, and `connections` chunks.
inline void resetDownloads(qint64 connections = 4)
{
    AppSettings::shared().setMaxConnections(connections);
    AppSettings::shared().setDownloadFolder(QUrl::fromLocalFile(downloadsDir()));
    QDir(downloadsDir()).removeRecursively();
    QDir().mkpath(downloadsDir());
}
