// Adding a download: probe, register, and choose between one connection and several.
#include "DownloadManager.h"

#include "Log.h"
#include "settings/AppSettings.h"
#include "http/HeaderSafety.h"

#include <QDir>

// Nothing is listed until fetchMetadata hands its result to the lambda, which builds the record,
// registers it, announces it, starts it and calls `done` last. The lambda captures copies, so it
// does not depend on the caller's arguments still being there.
void DownloadManager::addDownload(const QUrl &url, const QString &cookies, const HeaderList &headers,
                                  std::function<void(Download *)> done)
{
    Log::line(QStringLiteral("🚀 Starting download for: %1").arg(url.toString()));
    // Text that could split a request line is never sent.
    const QString safeCookies = isSafeHeaderValue(cookies) ? cookies : QString();
    // Cleaned once here: the probe and the maps filled below get the same cookies and headers.
    const HeaderList extraHeaders = safeHeaders(headers);

    fetchMetadata(url, safeCookies, extraHeaders, [this, url, safeCookies, extraHeaders, done](ProbeResult probe) {
        Log::line(QStringLiteral("📦 File: %1, Size: %2 bytes, Range support: %3")
                      .arg(probe.filename)
                      .arg(probe.size)
                      .arg(probe.rangeSupport ? QStringLiteral("true") : QStringLiteral("false")));
        // The last owner may let go inside one of the record's own signals or on another thread;
        // deleteLater leaves the deletion to the event loop of the record's thread.
        std::shared_ptr<Download> download(new Download(url, probe.filename, probe.size),
                                           [](Download *record) { record->deleteLater(); });
        // The record is created on whichever thread runs this callback and must be moved from that
        // thread; afterwards it lives on the manager's.
        download->moveToThread(thread());
        const QString folder = AppSettings::shared().downloadFolder().toLocalFile();
        download->setDestinationPath(QDir(folder).filePath(probe.filename));
        {
            // All of the download's entries go in under one lock, so no other holder of m_lock
            // sees it half registered. The block ends before the signals and startDownload, which
            // takes m_lock itself.
            QMutexLocker lock(&m_lock);
            m_activeDownloads.insert(download->id(), download);
            m_order.append(download);
            // No entry is made for empty cookies or headers, so a missing id means there are none.
            if (!safeCookies.isEmpty())
                m_downloadCookies.insert(download->id(), safeCookies);
            if (!extraHeaders.isEmpty())
                m_downloadHeaders.insert(download->id(), extraHeaders);
            // startDownload looks the id up here to keep a download of unknown size on one
            // connection.
            if (!probe.sizeKnown)
                m_guessedSizes.insert(download->id());
        }
        // Emitted after registration, so that a slot already finds the download listed. The local
        // shared pointer keeps the record alive through the calls below, even if a slot removes it
        // from the list.
        emit activeDownloadsChanged();
        emit downloadAdded(download.get());
        startDownload(download.get());
        if (done)
            done(download.get());
    });
}

int DownloadManager::addDownloadRequest(const QUrl &url)
{
    // The caller gets this number at once and recognises its own addDownloadFinished by it.
    const int requestId = m_nextRequestId++;
    addDownload(url, QString(), {}, [this, requestId](Download *download) { emit addDownloadFinished(requestId, download); });
    return requestId;
}

// Tests the host first, so the size does not matter for that one. For the others a size of exactly
// kSingleConnectionLimit still uses one connection.
void DownloadManager::startDownload(Download *download)
{
    const QString host = download->url().host();
    if (!host.isEmpty() && host.contains(QLatin1String("mediafire.com"))) {
        Log::line(QStringLiteral("🔥 MediaFire detected - using single-threaded download"));
        startSimpleDownload(download);
        return;
    }
    bool guessed = false;
    {
        // The answer is copied out, so the lock is free again when a transfer starts.
        QMutexLocker lock(&m_lock);
        guessed = m_guessedSizes.contains(download->id());
    }
    // An assumed size is no ground for a chunk plan.
    if (guessed || download->filesize() <= kSingleConnectionLimit)
        startSimpleDownload(download);
    else
        startMultiThreadedDownload(download);
}
