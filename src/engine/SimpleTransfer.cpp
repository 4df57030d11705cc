// One task for the whole file: small files, some hosts, and restarts of paused single transfers.
#include "DownloadManager.h"

#include "FileOperations.h"
#include "Log.h"
#include "TaskTag.h"
#include "transfer/TransferSession.h"

// Starts or restarts the download on one connection. Saved resume data takes precedence; without
// it the request is built here, with a Range header when the partial file already holds bytes.
void DownloadManager::startSimpleDownload(Download *download)
{
    download->setStatus(DownloadStatus::downloading);
    TransferRequest request(download->url(), 60);
    request.timeoutInterval = 300;
    request.setHeader(QStringLiteral("User-Agent"), QLatin1String(kBrowserIdentification));
    request.setHeader(QStringLiteral("Accept-Encoding"), QStringLiteral("gzip, deflate, br"));
    addCookiesAndHeaders(download->id(), request);

    TransferTaskOptions options;
    options.keepPartialFile = true;
    std::shared_ptr<TransferTask> task;
    QByteArray resumeData;
    {
        QMutexLocker lock(&m_lock);
        // take() removes the entry, so saved data serves one attempt; didCompleteWithError stores
        // new data if that attempt fails with some.
        resumeData = m_downloadResumeData.take(download->id());
    }
    if (!resumeData.isEmpty()) {
        Log::line(QStringLiteral("♻️ Resuming from saved data: %1 bytes").arg(resumeData.size()));
        task = m_session->downloadTask(resumeData, options);
    } else {
        // Without saved data the body goes on from what the partial file holds, or starts over.
        options.partialPath = singlePartialPath(download);
        options.managedRange = true;
        const qint64 have = download->downloadedBytes();
        if (have >= 1) {
            // The smaller of the count and the file's size is kept: with 5000 counted but 4096 on
            // disk the request asks for "bytes=4096-". At 0 no Range header is sent.
            options.keepBytes = std::min(have, std::max<qint64>(0, fileSizeAt(options.partialPath)));
            if (options.keepBytes >= 1)
                request.setHeader(QStringLiteral("Range"), QStringLiteral("bytes=%1-").arg(options.keepBytes));
        }
        task = m_session->downloadTask(request, options);
    }
    // The event handlers find the download through this tag, so it has to be set before resume().
    task->setTaskDescription(TaskTag::single(download->id()));
    std::shared_ptr<TransferTask> replaced;
    {
        // The new task is registered before the old one is cancelled, so late events of the old
        // task no longer count as current. The cancel runs outside the lock, which the event
        // handlers take themselves.
        QMutexLocker lock(&m_lock);
        replaced = m_downloadTasks.value(download->id());
        m_downloadTasks.insert(download->id(), task);
    }
    if (replaced && replaced != task)
        replaced->cancel(true);
    Log::line(QStringLiteral("⬇️ Starting simple download for: %1").arg(download->filename()));
    task->resume();
}

void DownloadManager::handleSimpleCompletion(Download *download, const QString &location)
{
    const QString destination = download->destinationPath();
    if (auto error = moveFileIntoPlace(location, destination)) {
        Log::line(QStringLiteral("❌ Error moving file: %1").arg(error->description()));
        failDownload(download, error->localizedDescription());
        return;
    }
    finishCompletion(download, destination, false);
}
