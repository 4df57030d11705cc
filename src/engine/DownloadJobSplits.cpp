// Work stealing: a connection whose range is done takes over the second half of the largest
// range still running; the chunk list grows with each split and is the live plan.
#include "DownloadJob.h"

#include "JobEvents.h"
#include "RangeSplit.h"
#include "transfer/TransferTask.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>

namespace {
constexpr int kSlowFactor = 5;       // this many times below the median counts as far slower
constexpr int kSlowChecks = 2;       // checks in a row (one a second) before it hands on
constexpr qint64 kSlowTail = 65536;  // what the slow connection still fetches of its range
constexpr qint64 kSplitMargin = 65536;      // a split leaves the running task at least this
constexpr double kReportLagSeconds = 0.25;  // counts reach the job a few times a second
constexpr int kRetryDelayMs = 50;
}  // namespace

void DownloadJob::stealWork()
{
    // Every free connection gets work: a waiting range, or a split of a running one.
    while (stealOnce()) {
    }
}

bool DownloadJob::stealOnce()
{
    Download *download = m_record.get();
    if (!m_chunkTasks || download->status() != DownloadStatus::downloading)
        return false;
    if (busyConnections() >= m_connections)
        return false;
    // Ranges waiting for a connection come first.
    if (startWaitingChunk())
        return true;
    const QList<DownloadChunk> chunks = download->chunks();
    QSet<int> running;
    // A chunk is split once at a time: its record changes only when the task has agreed. A range
    // the server keeps failing is not handed more connections until it makes progress again.
    for (auto it = m_chunkTasks->cbegin(); it != m_chunkTasks->cend(); ++it)
        if (!m_splitting.contains(it.key()) && !m_retries.contains(it.key()))
            running.insert(it.key());
    const auto split = chooseSplit(chunks, running);
    if (!split)
        return false;
    // The faster the free connection is than the running one, the more of the rest it takes.
    const DownloadChunk &chunk = chunks[split->index];
    const qint64 next = chunk.startByte + chunk.downloadedBytes;
    const double keptSpeed = chunkSpeed(split->index);
    // What the running task may have written since it last reported stays with it.
    const qint64 least = kSplitMargin + qint64(keptSpeed * kReportLagSeconds);
    requestSplit(split->index, balancedSplitEnd(next, chunk.endByte - next + 1, keptSpeed, m_freedSpeed, least));
    return true;
}

double DownloadJob::chunkSpeed(int index) const
{
    const auto start = m_taskStarts.constFind(index);
    if (start == m_taskStarts.cend() || index >= m_record->chunkCount())
        return 0;
    const qint64 elapsedMs = QDateTime::currentMSecsSinceEpoch() - start->atMs;
    const qint64 bytes = m_record->chunks().at(index).downloadedBytes - start->bytes;
    if (elapsedMs < 100)
        return 0;
    // Nothing at all for a while is as slow as it gets.
    if (bytes <= 0)
        return elapsedMs >= 300 ? 1.0 : 0;
    return double(bytes) * 1000.0 / double(elapsedMs);
}

void DownloadJob::requestSplit(int index, qint64 newEnd)
{
    const std::shared_ptr<TransferTask> task = m_chunkTasks->value(index);
    const qint64 oldEnd = m_record->chunks().at(index).endByte;
    m_splitting.insert(index, task);
    // The task keeps what it wrote since it last reported, so the split may land a little later.
    // The answer comes on the main thread, before the task's last event.
    task->lowerRangeEnd(newEnd, kSplitMargin, [job = weak_from_this(), task, index, oldEnd](qint64 acceptedEnd) {
        JobEvents::withJob(job, [task, index, oldEnd, acceptedEnd](DownloadJob &owner) {
            if (owner.m_splitting.value(index) == task)
                owner.m_splitting.remove(index);
            // A task stopped meanwhile leaves its whole range to a later try.
            if (acceptedEnd >= 0 && owner.chunkIndexOf(*task) == index) {
                owner.splitAccepted(index, acceptedEnd, oldEnd);
                return;
            }
            // Refused: the task was about to finish. Another try once its count is newer.
            QTimer::singleShot(kRetryDelayMs, owner.m_environment.mainThread, [job = owner.weak_from_this()] {
                if (auto again = job.lock())
                    again->stealWork();
            });
        });
    });
}

int DownloadJob::busyConnections() const
{
    if (!m_chunkTasks)
        return 0;
    // A range waiting to be tried again keeps its connection for that try.
    const auto waiting = std::count_if(m_waitingRetry.cbegin(), m_waitingRetry.cend(), [](int transfer) { return transfer >= 0; });
    return int(m_chunkTasks->size() + m_splitting.size() + waiting);
}

bool DownloadJob::startWaitingChunk()
{
    const QList<DownloadChunk> chunks = m_record->chunks();
    for (int index = 0; index < chunks.size(); ++index)
        if (!chunks[index].isComplete && !m_chunkTasks->contains(index) && !m_waitingRetry.contains(index)) {
            return startChunkTask(index) != nullptr;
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
    recordChange(JobChange::plan);
    const int added = int(chunks.size()) - 1;
    report({.kind = EngineEvent::chunkSplit, .bytes = newEnd + 1, .chunk = index, .nextChunk = added});
    // Paused meanwhile: the new range starts with the others on resume.
    if (download->status() == DownloadStatus::downloading)
        stealWork();
}

void DownloadJob::checkSlowConnections()
{
    Download *download = m_record.get();
    if (!m_chunkTasks || download->status() != DownloadStatus::downloading || m_splitting.size() > 0) {
        m_paces.clear();
        return;
    }
    const QList<DownloadChunk> chunks = download->chunks();
    QMap<int, qint64> speeds;
    for (auto it = m_chunkTasks->cbegin(); it != m_chunkTasks->cend(); ++it) {
        const int index = it.key();
        if (index >= chunks.size() || chunks[index].isComplete)
            continue;
        ChunkPace &pace = m_paces[index];
        if (pace.bytes >= 0)
            speeds.insert(index, chunks[index].downloadedBytes - pace.bytes);
        pace.bytes = chunks[index].downloadedBytes;
    }
    for (auto it = m_paces.begin(); it != m_paces.end();)
        it = m_chunkTasks->contains(it.key()) ? std::next(it) : m_paces.erase(it);
    if (speeds.size() < 3)
        return;
    QList<qint64> sorted = speeds.values();
    std::sort(sorted.begin(), sorted.end());
    const qint64 median = sorted[sorted.size() / 2];
    for (auto it = speeds.cbegin(); it != speeds.cend(); ++it) {
        ChunkPace &pace = m_paces[it.key()];
        pace.slowChecks = it.value() * kSlowFactor < median ? pace.slowChecks + 1 : 0;
        const DownloadChunk &chunk = chunks[it.key()];
        const qint64 next = chunk.startByte + chunk.downloadedBytes;
        if (pace.slowChecks < kSlowChecks || chunk.endByte - next + 1 <= kMinimumSplitBytes || m_splitting.contains(it.key()) ||
            m_retries.contains(it.key()))
            continue;
        pace.slowChecks = 0;
        report({.kind = EngineEvent::slowChunkHandedOn, .chunk = it.key()});
        requestSplit(it.key(), next + kSlowTail + qint64(chunkSpeed(it.key()) * kReportLagSeconds) - 1);
        return;
    }
}
