// Work for free connections: a connection whose chunk is in takes a chunk nobody fetches, or
// the far part of the chunk with the most left, split past the piece in flight there, so that no
// connection loses a byte it is receiving; and a connection far slower than the others hands the
// rest of its chunk on. The chunk list grows with each split; the scheduler decides, the job
// starts the pieces.
#include "DownloadJob.h"


void DownloadJob::stealWork(std::optional<SlotId> freed)
{
    const bool running = m_segmented && m_record->status() == DownloadStatus::downloading;
    if (freed && (!running || overConnectionBudget() || !giveWork(*freed)) && m_segmented) {
        m_scheduler.removeSlot(*freed);
        connectionLetGo();
    }
    // Every free connection gets work: a waiting range, or a split of a running one.
    while (running && m_segmented && mayAddConnection()) {
        const SlotId made = m_scheduler.addSlot(SpeedEstimator::steadyNowMs()).id;
        if (!giveWork(made)) {
            if (m_segmented)
                m_scheduler.removeSlot(made);
            return;
        }
    }
}

bool DownloadJob::giveWork(SlotId id)
{
    ChunkScheduler::Slot *slot = m_scheduler.slot(id);
    if (!slot)
        return false;
    const qint64 now = SpeedEstimator::steadyNowMs();
    const ChunkScheduler::Work work = m_scheduler.workForFreeConnection(slot->pace.bytesPerSecond(now), now);
    switch (work.kind) {
    case ChunkScheduler::Work::Kind::none:
        return false;
    case ChunkScheduler::Work::Kind::waitingChunk:
        slot->chunk = work.chunk;
        break;
    case ChunkScheduler::Work::Kind::split:
        slot->chunk = splitChunk(work.chunk, work.splitAt);
        break;
    }
    return startPiece(id, true);
}

int DownloadJob::splitChunk(int chunk, qint64 at)
{
    const int added = m_scheduler.split(chunk, at);
    publishPlan();
    report({.kind = EngineEvent::chunkSplit, .bytes = at, .chunk = chunk, .nextChunk = added});
    return added;
}

bool DownloadJob::startWaitingChunk()
{
    const QList<DownloadChunk> &chunks = m_scheduler.chunks();
    for (int index = 0; index < chunks.size(); ++index)
        if (!chunks[index].isComplete && !m_scheduler.slotOfChunk(index)) {
            ChunkScheduler::Slot &slot = m_scheduler.addSlot(SpeedEstimator::steadyNowMs());
            slot.chunk = index;
            const SlotId id = slot.id;
            if (startPiece(id, true))
                return true;
            if (m_segmented)
                m_scheduler.removeSlot(id);
            return false;
        }
    return false;
}

void DownloadJob::checkSlowConnections()
{
    if (!m_segmented || m_record->status() != DownloadStatus::downloading)
        return;
    const auto slow = m_scheduler.checkSlow(SpeedEstimator::steadyNowMs());
    if (!slow)
        return;
    ChunkScheduler::Slot *slot = m_scheduler.slot(*slow);
    const auto at = m_scheduler.handOnPoint(*slot);
    if (!at)
        return;
    report({.kind = EngineEvent::slowChunkHandedOn, .chunk = slot->chunk});
    // It finishes the piece it is receiving on its connection and takes nothing more; the rest
    // goes to a connection that is free now, or to the one its piece frees.
    slot->handingOn = true;
    splitChunk(slot->chunk, *at);
    stealWork();
}
