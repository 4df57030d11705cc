// Stopping a download for a while, going on with it, and abandoning it.
#include "DownloadManager.h"

#include "Log.h"
#include "transfer/TransferSession.h"

#include <QFile>

// A single task is cancelled for its resume data and dropped, while chunk tasks are only suspended
// and stay registered.
void DownloadManager::pauseDownload(Download *download)
{
    // The shared record, not the raw pointer, goes into the callbacks below, so the download
    // outlives a cancel that comes first.
    auto record = download ? registeredDownload(download->id()) : nullptr;
    if (!record)
        return;
    // Set before the task is cancelled, because the queued callback stores resume data only while
    // the status is still paused.
    download->setStatus(DownloadStatus::paused);
    Log::line(QStringLiteral("⏸️ Download paused: %1").arg(download->filename()));

    std::shared_ptr<TransferTask> task;
    std::optional<QMap<int, std::shared_ptr<TransferTask>>> chunkTasks;
    {
        QMutexLocker lock(&m_lock);
        task = m_downloadTasks.take(download->id());
        // Copied, not taken: resumeDownload looks for these tasks in the map and wakes them.
        if (auto entry = m_chunkTasks.constFind(download->id()); entry != m_chunkTasks.cend())
            chunkTasks = *entry;
    }
    if (task) {
        // The callback may come after the manager is gone, and this pointer then turns null.
        QPointer<DownloadManager> manager(this);
        task->cancel([manager, record](const QByteArray &data) {
            if (data.isEmpty())
                return;
            Log::line(QStringLiteral("💾 Saved resume data: %1 bytes").arg(data.size()));
            if (!manager)
                return;
            // Moves the work to the manager's thread, where the record and its status are looked
            // at again, since a cancel or resume may have come in between.
            QMetaObject::invokeMethod(
                manager.data(),
                [manager, record, data] {
                    if (!manager)
                        return;
                    // Cancelled before the block came: the partial body it names goes too.
                    if (!manager->registeredDownload(record->id())) {
                        manager->removeTemporaryFiles(record.get());
                        return;
                    }
                    // A resume that came first has started over from the partial file already.
                    if (record->status() != DownloadStatus::paused)
                        return;
                    QMutexLocker lock(&manager->m_lock);
                    manager->m_downloadResumeData.insert(record->id(), data);
                },
                Qt::QueuedConnection);
        });
    }
    if (chunkTasks) {
        for (const auto &chunkTask : *chunkTasks)
            chunkTask->suspend();
        Log::line(QStringLiteral("⏸️ Suspended %1 chunk tasks").arg(chunkTasks->size()));
    }
}

// Wakes suspended chunk tasks when there are some; otherwise startDownload begins anew, as it must
// after a single task, which the pause took out of the map.
void DownloadManager::resumeDownload(Download *download)
{
    auto record = download ? registeredDownload(download->id()) : nullptr;
    if (!record)
        return;
    download->setStatus(DownloadStatus::downloading);
    Log::line(QStringLiteral("▶️ Resuming download: %1").arg(download->filename()));
    QMap<int, std::shared_ptr<TransferTask>> chunkTasks;
    {
        QMutexLocker lock(&m_lock);
        chunkTasks = m_chunkTasks.value(download->id());
    }
    if (!chunkTasks.isEmpty()) {
        for (const auto &task : chunkTasks)
            task->resume();
        Log::line(QStringLiteral("♻️ Resumed %1 suspended chunk tasks").arg(chunkTasks.size()));
        return;
    }
    startDownload(download);
}

// Takes the tasks and per-download data out of the maps first, then stops the tasks, deletes the
// files and drops the download from the list.
void DownloadManager::cancelDownload(Download *download)
{
    // Holds the download until the method returns, though the manager's own entries for it are
    // removed below.
    auto record = download ? registeredDownload(download->id()) : nullptr;
    if (!record)
        return;
    Log::line(QStringLiteral("❌ Download cancelled: %1").arg(download->filename()));
    const QUuid id = download->id();
    std::shared_ptr<TransferTask> task;
    QMap<int, std::shared_ptr<TransferTask>> chunkTasks;
    {
        // The lock covers only the maps; the tasks are cancelled after it is released.
        QMutexLocker lock(&m_lock);
        task = m_downloadTasks.take(id);
        chunkTasks = m_chunkTasks.take(id);
        m_downloadCookies.remove(id);
        m_downloadHeaders.remove(id);
        m_downloadResumeData.remove(id);
        m_chunkValidators.remove(id);
        m_guessedSizes.remove(id);
    }
    if (task)
        task->cancel();
    for (const auto &chunkTask : chunkTasks)
        chunkTask->cancel();
    // Finished chunk files are found by index from the plan, so the download's chunks must still
    // be set here.
    const int planned = download->chunkCount();
    for (int index = 0; index < planned; ++index)
        QFile::remove(chunkFilePath(download, index));
    // Partial bodies of paused or failed transfers go too, and a partly assembled result.
    removeTemporaryFiles(download);
    discardJoin(download);
    {
        QMutexLocker lock(&m_lock);
        m_activeDownloads.remove(id);
        m_order.removeIf([&id](const auto &entry) { return entry->id() == id; });
    }
    // Emitted once the lock is released, so a directly connected slot may call methods that take
    // it.
    emit activeDownloadsChanged();
}
