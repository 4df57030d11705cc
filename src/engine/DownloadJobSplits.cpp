// Work stealing: a connection whose range is done takes over the second half of the largest
// range still running; the chunk list grows with each split and is the live plan.
#include "DownloadJob.h"

#include "JobEvents.h"
#include "Log.h"
#include "RangeSplit.h"
#include "transfer/TransferTask.h"

void DownloadJob::stealWork()
{
    Download *download = m_record.get();
    if (!m_chunkTasks || download->status() != DownloadStatus::downloading)
        return;
    if (m_chunkTasks->size() + m_pendingSplits >= m_connections)
        return;
    // Ranges waiting for a connection come first.
    if (startWaitingChunk())
        return;
    const QList<DownloadChunk> chunks = download->chunks();
    QSet<int> running;
    for (auto it = m_chunkTasks->cbegin(); it != m_chunkTasks->cend(); ++it)
        running.insert(it.key());
    const auto split = chooseSplit(chunks, running);
    if (!split)
        return;
    const std::shared_ptr<TransferTask> task = m_chunkTasks->value(split->index);
    const qint64 oldEnd = chunks[split->index].endByte;
    ++m_pendingSplits;
    task->lowerRangeEnd(split->newEnd, [job = weak_from_this(), mainThread = m_environment.mainThread, task,
                                        index = split->index, newEnd = split->newEnd, oldEnd](bool accepted) {
        JobEvents::toMainThread(job, mainThread, [task, index, newEnd, oldEnd, accepted](DownloadJob &owner) {
            --owner.m_pendingSplits;
            // A task stopped meanwhile leaves its whole range to a later try.
            if (accepted && owner.chunkIndexOf(*task) == index)
                owner.splitAccepted(index, newEnd, oldEnd);
            else
                owner.stealWork();
        });
    });
}

bool DownloadJob::startWaitingChunk()
{
    const QList<DownloadChunk> chunks = m_record->chunks();
    for (int index = 0; index < chunks.size(); ++index)
        if (!chunks[index].isComplete && !m_chunkTasks->contains(index)) {
            startChunkTask(index);
            return true;
        }
    return false;
}

void DownloadJob::splitAccepted(int index, qint64 newEnd, qint64 oldEnd)
{
    Download *download = m_record.get();
    QList<DownloadChunk> chunks = download->chunks();
    if (index >= chunks.size() || chunks[index].endByte != oldEnd)
        return;
    chunks[index].endByte = newEnd;
    DownloadChunk rest;
    rest.startByte = newEnd + 1;
    rest.endByte = oldEnd;
    chunks.append(rest);
    download->setChunks(chunks);
    const int added = int(chunks.size()) - 1;
    Log::line(QStringLiteral("🔀 Chunk %1 split at byte %2, chunk %3 takes the rest").arg(index).arg(newEnd + 1).arg(added));
    // Paused meanwhile: the new range starts with the others on resume.
    if (download->status() == DownloadStatus::downloading)
        stealWork();
}
