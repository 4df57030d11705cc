// Stalled connections: one that received nothing for its stall window while its host sent on
// other connections is closed (its socket is not kept for reuse) and, once its last count is in,
// its range is asked again from the first byte not in, on another connection: an idle kept-alive
// one or a new one. A replacement is no failed try; the retry budget is left alone. The
// scheduler decides (ChunkScheduler::replacesStalled), the job acts, once a second.
#include "DownloadJob.h"

#include "transfer/TransferTask.h"

#include <algorithm>

namespace {
int quietSeconds(const ChunkScheduler::QuietConnection &connection, qint64 nowMs)
{
    return int((nowMs - std::max(connection.askedMs, connection.lastByteMs)) / 1000);
}
}  // namespace

void DownloadJob::replaceStalledConnections(qint64 hostLastByteMs, qint64 idleLimitMs, qint64 nowMs)
{
    Download *download = m_record.get();
    if (download->status() != DownloadStatus::downloading)
        return;
    if (m_segmented) {
        for (const SlotId id : m_scheduler.stalledSlots(hostLastByteMs, idleLimitMs, nowMs)) {
            ChunkScheduler::Slot *slot = m_scheduler.slot(id);
            const ChunkScheduler::QuietConnection quiet = m_scheduler.quietConnection(*slot);
            report({.kind = EngineEvent::stalledConnectionReplaced, .name = download->filename(), .chunk = slot->chunk,
                    .seconds = quietSeconds(quiet, nowMs)});
            slot->replacedInARow = ChunkScheduler::replacementsInARow(quiet) + 1;
            slot->replacing = true;
            slot->task->cancelClosingConnection();
        }
        return;
    }
    if (!m_singleTask || m_singleReplacing ||
        !ChunkScheduler::replacesStalled(m_singleQuiet, hostLastByteMs, idleLimitMs, nowMs))
        return;
    report({.kind = EngineEvent::stalledConnectionReplaced, .name = download->filename(), .chunk = -1,
            .seconds = quietSeconds(m_singleQuiet, nowMs)});
    m_singleQuiet.replacedInARow = ChunkScheduler::replacementsInARow(m_singleQuiet) + 1;
    m_singleReplacing = true;
    m_singleTask->cancelClosingConnection();
}

bool DownloadJob::replacementEnded(const TransferTask &task)
{
    const bool running = m_record->status() == DownloadStatus::downloading;
    if (m_singleReplacing && m_singleTask.get() == &task) {
        m_singleReplacing = false;
        m_singleTask.reset();
        // From the bytes in the partial file, with If-Range, as a retry goes on.
        if (running)
            startSingle();
        return true;
    }
    ChunkScheduler::Slot *slot = m_scheduler.slotOfTask(&task);
    if (!slot || !slot->replacing)
        return false;
    slot->replacing = false;
    const SlotId id = slot->id;
    // Its last bytes may have brought the whole piece in after all.
    if (slot->piece && slot->chunk >= 0) {
        const DownloadChunk &chunk = m_scheduler.chunks().at(slot->chunk);
        if (chunk.startByte + chunk.downloadedBytes > slot->piece->last) {
            pieceFinished(id);
            return true;
        }
    }
    m_scheduler.pieceEnded(*slot);
    // Over the host's share now, the connection goes and the chunk waits for one, as after a
    // piece; paused meanwhile, the resume asks it again.
    if (overConnectionBudget()) {
        m_scheduler.removeSlot(id);
        connectionLetGo();
        return true;
    }
    if (running && !startPiece(id, false) && m_segmented)
        m_scheduler.removeSlot(id);
    return true;
}
