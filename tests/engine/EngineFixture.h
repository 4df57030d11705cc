// Shared steps of the engine tests: a manager of the test's own, adding a download and
// waiting for it, a download list file of the test's own, and what is left in the temporary folder.
#pragma once

#include "EventRecorder.h"
#include "TestEnvironment.h"
#include "TestHttpServer.h"
#include "engine/DownloadJob.h"
#include "engine/DownloadManager.h"
#include "store/DownloadStore.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest/QTest>

inline QString downloadsDir() { return TestEnvironment::setUp().downloadsDir(); }

// A manager of the test's own that reads settings the test owns: the Downloads folder of
// the test environment, 4 connections, as many downloads at once as allowed, and no automatic retry (a fault fails the download at
// once) unless the test changes `values`. Waits before retries run at once.
class TestManager : public DownloadManager {
public:
    explicit TestManager(const SessionConfiguration &configuration = SessionConfiguration::defaults())
        : DownloadManager(configuration)
    {
        values.downloadFolder = downloadsDir();
        values.maxConnections = 4;
        values.maxActiveDownloads = kMaxActiveDownloads;  // the queue's own tests set a lower limit
        values.autoRetryFailed = false;
        setSettingsSource([this] { return values; });
        setRetryScheduler([](QObject *context, int, std::function<void()> work) {
            QTimer::singleShot(0, context, std::move(work));
        });
    }
    EngineSettings values;
};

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

// Before each case: an empty Downloads folder.
inline void resetDownloads()
{
    QDir(downloadsDir()).removeRecursively();
    QDir().mkpath(downloadsDir());
}

// Hands `store` to the manager and waits for the list it opened; false when it did not open.
inline bool useStoreAndWait(DownloadManager &manager, DownloadStore &store, int timeoutMs = 60000)
{
    bool done = false;
    bool ok = false;
    manager.useStore(&store, [&](const StoreOpening &opening) {
        done = true;
        ok = opening.ok;
    });
    return QTest::qWaitFor([&] { return done; }, timeoutMs) && ok;
}

// What `store` holds, read through a connection of the test's own; nothing when it did not answer.
inline std::optional<StoreOpening> opened(DownloadStore &store, int timeoutMs = 60000)
{
    QObject context;
    std::optional<StoreOpening> result;
    store.open(&context, [&result](const StoreOpening &opening) { result = opening; });
    [[maybe_unused]] const bool answered = QTest::qWaitFor([&] { return result.has_value(); }, timeoutMs);
    return result;
}

// A temporary folder of the test's own that holds its download list file.
class StoreFolder {
public:
    // Before each case: an empty Downloads folder and no list file; false when the folder is missing.
    bool reset()
    {
        resetDownloads();
        if (!m_folder.isValid())
            return false;
        QFile::remove(storePath());
        return true;
    }
    QString storePath() const { return filePath(QStringLiteral("downloads.sqlite")); }
    QString filePath(const QString &name) const { return m_folder.filePath(name); }

private:
    QTemporaryDir m_folder;
};
