// Several ranged tasks in parallel, one per chunk of the plan.
#include "DownloadManager.h"

#include "ChunkPlan.h"
#include "FileOperations.h"
#include "Log.h"
#include "TaskTag.h"
#include "settings/AppSettings.h"
#include "transfer/TransferSession.h"

void DownloadManager::startMultiThreadedDownload(Download *download)
{
    download->setStatus(DownloadStatus::downloading);
    const qint64 connections = AppSettings::shared().maxConnections();
    Log::line(QStringLiteral("⚡ Starting multi-threaded download with %1 connections").arg(connections));
    if (download->chunks().isEmpty())
        download->setChunks(planChunks(download->filesize(), connections));

    // Tasks of an earlier start must not write beside the new ones.
    stopChunkTasks(download->id(), false);
    {
        QMutexLocker lock(&m_lock);
        m_chunkTasks.insert(download->id(), {});
    }

    const QList<DownloadChunk> chunks = download->chunks();
    int started = 0;
    for (int index = 0; index < chunks.size(); ++index) {
        const DownloadChunk &chunk = chunks[index];
        if (chunk.isComplete)
            continue;
        TransferTaskOptions options;
        options.partialPath = chunkFilePath(download, index) + QStringLiteral(".part");
        // The chunk's file keeps what it had; the request asks for the rest.
        options.keepBytes = std::clamp<qint64>(fileSizeAt(options.partialPath), 0, chunk.downloadedBytes);
        const qint64 first = chunk.startByte + options.keepBytes;
        const QString range = QStringLiteral("bytes=%1-%2").arg(first).arg(chunk.endByte);

        TransferRequest request(download->url(), 60);
        request.timeoutInterval = 300;
        request.setHeader(QStringLiteral("Range"), range);
        request.setHeader(QStringLiteral("User-Agent"), QLatin1String(kBrowserIdentification));
        // A range of an encoded body cannot be decoded on its own.
        request.setHeader(QStringLiteral("Accept-Encoding"), QStringLiteral("identity"));
        addCookiesAndHeaders(download->id(), request);

        options.rangeBase = chunk.startByte;
        options.rangeEnd = chunk.endByte;
        options.managedRange = request.header(QStringLiteral("Range")) == range;
        options.requireRange = true;
        {
            // A chunk going on from its bytes asks for the rest of that same version only.
            QMutexLocker lock(&m_lock);
            options.ifRange = m_chunkValidators.value(download->id());
        }
        options.keepPartialFile = true;
        auto task = m_session->downloadTask(request, options);
        task->setTaskDescription(TaskTag::chunk(download->id(), index));
        {
            QMutexLocker lock(&m_lock);
            m_chunkTasks[download->id()].insert(index, task);
        }
        Log::line(QStringLiteral("📥 Starting chunk %1: bytes %2-%3").arg(index).arg(first).arg(chunk.endByte));
        task->resume();
        ++started;
    }
    if (started == 0 && !chunks.isEmpty()) {
        // Every range is in already: only the join is left.
        m_session->postToDelegateQueue([this, id = download->id()] {
            if (auto record = registeredDownload(id))
                combineChunks(record.get());
        });
    }
}

void DownloadManager::fallBackToSingleConnection(Download *download)
{
    Log::line(QStringLiteral("↩️ Server ignores byte ranges, using one connection: %1").arg(download->filename()));
    stopChunkTasks(download->id(), true);
    discardJoin(download);
    {
        QMutexLocker lock(&m_lock);
        m_chunkValidators.remove(download->id());
    }
    runOnMainThread([this, id = download->id()] {
        auto record = registeredDownload(id);
        if (!record)
            return;
        removeTemporaryFiles(record.get());
        record->setChunks({});
        record->setDownloadedBytes(0);
        startSimpleDownload(record.get());
    });
}
