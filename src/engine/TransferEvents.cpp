// The session's events, mapped back to their download and chunk through the task tag.
#include "DownloadManager.h"

#include "Log.h"
#include "TaskTag.h"
#include "transfer/TransferTask.h"

// Records a task's progress. A chunk's bytes go into its own slot and the download's count is
// summed anew from all chunks, so a repeated event adds nothing twice; a single connection sets
// the count directly.
void DownloadManager::didWriteData(TransferTask &task, qint64, qint64 totalBytesWritten, qint64 totalBytesExpectedToWrite)
{
    const TaskTag tag = TaskTag::parse(task.taskDescription());
    if (!tag.downloadId)
        return;
    auto download = registeredDownload(*tag.downloadId);
    // Progress of a replaced task would overwrite the counts of the one that took its place.
    if (!download || !isCurrentTask(*tag.downloadId, tag.chunkIndex, task))
        return;
    if (tag.chunkIndex) {
        {
            QMutexLocker lock(&m_lock);
            // The first chunk task with a response sets the validator; later ones leave it alone.
            if (!m_chunkValidators.contains(download->id()))
                if (const auto response = task.response())
                    m_chunkValidators.insert(download->id(), response->validator());
        }
        const qint64 index = *tag.chunkIndex;
        // The index comes from text and may be any 64-bit number, so it is checked before it is
        // narrowed to int.
        if (index >= 0 && index < download->chunkCount())
            download->setChunkDownloadedBytes(int(index), totalBytesWritten);
        download->setDownloadedBytes(download->chunkBytesTotal());
    } else {
        download->setDownloadedBytes(totalBytesWritten);
        // Without a positive expected length the known file size stays.
        if (totalBytesExpectedToWrite > 0)
            download->setFilesize(totalBytesExpectedToWrite);
    }
    if (const auto startedAt = download->startedAt()) {
        // This is the average since the start, not the momentary rate: 6000 bytes after 3000 ms
        // give 2000 bytes per second. A clock that has not moved on gives 0.
        const double elapsed = double(startedAt->msecsTo(QDateTime::currentDateTime())) / 1000.0;
        download->setSpeed(elapsed > 0 ? double(download->downloadedBytes()) / elapsed : 0.0);
    }
}

void DownloadManager::didFinishDownloadingTo(TransferTask &task, const QString &location)
{
    const QString description = task.taskDescription();
    if (description.isEmpty())
        return;
    const TaskTag tag = TaskTag::parse(description);
    auto download = tag.downloadId ? registeredDownload(*tag.downloadId) : nullptr;
    if (!download) {
        Log::line(QStringLiteral("❌ Could not find download for task"));
        return;
    }
    // A body from a task that was replaced or stopped on purpose is not this download's any more.
    if (!isCurrentTask(*tag.downloadId, tag.chunkIndex, task))
        return;
    // Clamping keeps a huge index out of range, where a plain cast could wrap it onto a real
    // chunk: 4294967296 would become 0.
    if (tag.chunkIndex)
        handleChunkCompletion(download.get(), int(std::clamp<qint64>(*tag.chunkIndex, INT_MIN, INT_MAX)), location);
    else
        handleSimpleCompletion(download.get(), location);
}

// Handles tasks that ended with an error; without one there is nothing to do, as the finished body
// goes through didFinishDownloadingTo. A cancellation during a pause is expected and does not fail
// the download.
void DownloadManager::didCompleteWithError(TransferTask &task, const std::optional<TransferError> &error)
{
    if (!error)
        return;
    const TaskTag tag = TaskTag::parse(task.taskDescription());
    auto download = tag.downloadId ? registeredDownload(*tag.downloadId) : nullptr;
    if (!download)
        return;
    const QUuid id = download->id();
    const bool current = isCurrentTask(id, tag.chunkIndex, task);

    if (error->isCancellation()) {
        if (download->status() == DownloadStatus::paused) {
            Log::line(QStringLiteral("✅ Task cancelled for pause (expected)"));
            // Only the current task may clear the entry; a late cancellation of an older one would
            // otherwise remove its successor.
            if (current) {
                QMutexLocker lock(&m_lock);
                m_downloadTasks.remove(id);
            }
            return;
        }
        if (!current)
            return;
        Log::line(QStringLiteral("⚠️ Download task cancelled unexpectedly: %1").arg(download->filename()));
        failDownload(download.get(), QStringLiteral("Download cancelled"));
    } else {
        if (!current)
            return;
        // The server does not serve ranges as asked, so the download carries on with one
        // connection instead of failing. The return skips the cleanup below.
        if (tag.chunkIndex && error->code == TransferError::rangeIgnored) {
            fallBackToSingleConnection(download.get());
            return;
        }
        Log::line(QStringLiteral("❌ Download task failed: %1").arg(error->localizedDescription));
        failDownload(download.get(), error->localizedDescription);
        // Resume data is kept for a single connection only; startSimpleDownload takes it on the
        // next try.
        if (!tag.chunkIndex && !error->resumeData.isEmpty()) {
            // A later try goes on from the bytes already in.
            QMutexLocker lock(&m_lock);
            m_downloadResumeData.insert(id, error->resumeData);
        }
    }
    {
        // The block releases the lock before stopChunkTasks is called.
        QMutexLocker lock(&m_lock);
        m_downloadTasks.remove(id);
    }
    // One failed chunk fails the download: its other tasks stop, keeping their bytes for a retry.
    if (download->status() != DownloadStatus::paused)
        stopChunkTasks(id, false);
}
