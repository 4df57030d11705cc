/*
 * Keeps the chunks and connection slots of one download and works out which range a connection
 * asks for next, where a chunk is split and which slots are slow or stalled. nextPiece() proposes
 * a range and pieceStarted() records it; noteAnswer() and noteReceived() then feed the round trip
 * and pace that size the piece after it. Pieces, splits and hand-ons all start at freeFrom(), past
 * what is counted or in flight. Decisions come back as values, and the caller carries them out, by
 * split() for instance.
 */
#include "ChunkScheduler.h"

#include "RangeSplit.h"

#include <algorithm>
#include <cmath>
#include <utility>

void ChunkScheduler::setPlan(QList<DownloadChunk> chunks) { m_chunks = std::move(chunks); }

void ChunkScheduler::setChunkBytes(int chunk, qint64 bytes)
{
    // A full count does not mark the chunk complete; setChunkComplete() does that.
    if (chunk >= 0 && chunk < m_chunks.size())
        m_chunks[chunk].downloadedBytes = std::clamp<qint64>(bytes, 0, m_chunks[chunk].length());
}

void ChunkScheduler::setChunkComplete(int chunk)
{
    if (chunk < 0 || chunk >= m_chunks.size())
        return;
    m_chunks[chunk].isComplete = true;
    m_chunks[chunk].downloadedBytes = m_chunks[chunk].length();
}

bool ChunkScheduler::allComplete() const
{
    // An empty plan must not count as complete, which all_of alone would answer.
    return !m_chunks.isEmpty() &&
           std::all_of(m_chunks.cbegin(), m_chunks.cend(), [](const DownloadChunk &chunk) { return chunk.isComplete; });
}

qint64 ChunkScheduler::bytesTotal() const
{
    qint64 total = 0;
    for (const DownloadChunk &chunk : m_chunks)
        total += chunk.downloadedBytes;
    return total;
}

void ChunkScheduler::forgetBytes()
{
    for (DownloadChunk &chunk : m_chunks) {
        chunk.downloadedBytes = 0;
        // Left set, this mark would make nextPiece() and workForFreeConnection() pass the chunk
        // over, and its bytes would not be asked again.
        chunk.isComplete = false;
    }
}

int ChunkScheduler::split(int chunk, qint64 at)
{
    DownloadChunk rest;
    rest.startByte = at;
    // Read before the next line shortens the chunk: 0-999 split at 600 becomes 0-599 and 600-999.
    rest.endByte = m_chunks[chunk].endByte;
    m_chunks[chunk].endByte = at - 1;
    // Appended rather than inserted beside its chunk, so the indices slots hold stay right.
    m_chunks.append(rest);
    return int(m_chunks.size()) - 1;
}

ChunkScheduler::Slot &ChunkScheduler::addSlot(qint64 nowMs)
{
    // Ids are not reused, even after clearSlots(), so a stale id finds nothing instead of a newer
    // connection.
    const SlotId id = m_nextSlot++;
    Slot &made = m_slots[id];
    made.id = id;
    made.startedMs = nowMs;
    made.pace.restart(0, nowMs);
    return made;
}

void ChunkScheduler::removeSlot(SlotId id) { m_slots.erase(id); }

void ChunkScheduler::clearSlots() { m_slots.clear(); }

ChunkScheduler::Slot *ChunkScheduler::slot(SlotId id)
{
    const auto found = m_slots.find(id);
    return found == m_slots.end() ? nullptr : &found->second;
}

ChunkScheduler::Slot *ChunkScheduler::slotOfTask(const TransferTask *task)
{
    // as_const picks the const overload; without it this one would call itself. Casting const away
    // is sound because the scheduler is not const here.
    return const_cast<Slot *>(std::as_const(*this).slotOfTask(task));
}

const ChunkScheduler::Slot *ChunkScheduler::slotOfTask(const TransferTask *task) const
{
    // Slots between pieces hold a null task, so null would match one of them.
    if (!task)
        return nullptr;
    for (const auto &[id, slot] : m_slots)
        if (slot.task.get() == task)
            return &slot;
    return nullptr;
}

ChunkScheduler::Slot *ChunkScheduler::slotOfChunk(int chunk)
{
    for (auto &[id, slot] : m_slots)
        if (slot.chunk == chunk)
            return &slot;
    return nullptr;
}

int ChunkScheduler::runningTaskCount() const
{
    return int(std::count_if(m_slots.cbegin(), m_slots.cend(), [](const auto &entry) { return entry.second.task != nullptr; }));
}

void ChunkScheduler::pieceStarted(Slot &slot, TaskHandle task, Piece piece, qint64 nowMs)
{
    slot.task = std::move(task);
    slot.piece = piece;
    slot.pieceAskedMs = nowMs;
    // Round trip, pace and byte count stay: they measure the connection, not one request.
    slot.replacing = false;
}

void ChunkScheduler::pieceEnded(Slot &slot)
{
    slot.task.reset();
    // From here freeFrom() goes by the counted bytes alone, so the chunk's count must be up to
    // date before the next nextPiece(), or bytes already in are asked again.
    slot.piece.reset();
}

void ChunkScheduler::noteAnswer(Slot &slot, qint64 answeredAtMs)
{
    // An answer older than the request belongs to an earlier piece; it would pass for a 1 ms trip
    // and, as the least is kept, stay.
    if (!slot.piece || answeredAtMs < slot.pieceAskedMs)
        return;
    const qint64 trip = std::max<qint64>(1, answeredAtMs - slot.pieceAskedMs);
    // Answers after 80, 50 and 200 ms leave 50.
    slot.roundTripMs = slot.roundTripMs < 0 ? trip : std::min(slot.roundTripMs, trip);
}

void ChunkScheduler::noteReceived(Slot &slot, qint64 bytes, qint64 nowMs)
{
    if (bytes <= 0)
        return;
    slot.received += bytes;
    // The pace takes the running total, not the increment.
    slot.pace.add(slot.received, nowMs);
    slot.lastByteMs = nowMs;
}

qint64 ChunkScheduler::pieceSize(double bytesPerSecond, qint64 roundTripMs, qint64 remainingBytes, int connections)
{
    // Stands while speed or round trip is unknown.
    qint64 size = kLeastPieceBytes;
    if (bytesPerSecond > 0 && roundTripMs > 0) {
        // 10,000,000 bytes/s at 50 ms: 16 trips last 800 ms, so 8,000,000 bytes. The cap is
        // applied before the cast because a huge double would not fit qint64.
        const double wanted = bytesPerSecond * double(kPieceRoundTrips * roundTripMs) / 1000.0;
        size = std::clamp<qint64>(qint64(std::min(wanted, double(kMostPieceBytes))), kLeastPieceBytes, kMostPieceBytes);
    }
    // The last bytes go to every connection, not to the first that asks.
    if (connections > 0 && remainingBytes > 0) {
        // Rounded up so the shares cover everything: 3 MiB over 4 connections is 768 KiB each,
        // while 600 KiB over 4 would be 150 KiB and is raised to 256 KiB.
        const qint64 share = (remainingBytes + connections - 1) / connections;
        if (share < size)
            size = std::max(share, kLeastTailPieceBytes);
    }
    return size;
}

qint64 ChunkScheduler::freeFrom(int chunk) const
{
    // With 200 bytes of chunk 0-999 counted and 100-499 in flight, the answer is 500. One past the
    // chunk's end means nothing is free.
    const DownloadChunk &c = m_chunks[chunk];
    qint64 next = c.startByte + std::clamp<qint64>(c.downloadedBytes, 0, c.length());
    for (const auto &[id, slot] : m_slots)
        if (slot.chunk == chunk && slot.piece)
            next = std::max(next, slot.piece->last + 1);
    return std::min(next, c.endByte + 1);
}

qint64 ChunkScheduler::remainingBytes() const
{
    qint64 total = 0;
    for (const DownloadChunk &chunk : m_chunks)
        if (!chunk.isComplete)
            total += chunk.length() - std::clamp<qint64>(chunk.downloadedBytes, 0, chunk.length());
    return total;
}

std::optional<ChunkScheduler::Piece> ChunkScheduler::nextPiece(const Slot &slot, int connections, qint64 nowMs) const
{
    if (slot.chunk < 0 || slot.chunk >= m_chunks.size() || m_chunks[slot.chunk].isComplete)
        return std::nullopt;
    const DownloadChunk &chunk = m_chunks[slot.chunk];
    const qint64 first = freeFrom(slot.chunk);
    if (first > chunk.endByte)
        return std::nullopt;
    const qint64 size = pieceSize(speedOf(slot, nowMs), slot.roundTripMs, remainingBytes(), connections);
    // With 1200 KiB free and a size of 1024 KiB, 176 KiB would be left over, so all 1200 KiB are
    // asked at once.
    const qint64 last = std::min(chunk.endByte, first + size - 1);
    // A rest too small for a piece of its own goes with this one.
    if (chunk.endByte - last < kLeastTailPieceBytes)
        return Piece{first, chunk.endByte};
    return Piece{first, last};
}

ChunkScheduler::Work ChunkScheduler::workForFreeConnection(double takerSpeed, qint64 nowMs) const
{
    for (int index = 0; index < m_chunks.size(); ++index) {
        if (m_chunks[index].isComplete)
            continue;
        // A slot holds its chunk between pieces and during a retry wait too, so such a chunk is
        // not waiting.
        const bool taken = std::any_of(m_slots.cbegin(), m_slots.cend(), [index](const auto &entry) { return entry.second.chunk == index; });
        if (!taken)
            return Work{Work::Kind::waitingChunk, index, -1};
    }
    // The split is chosen over what is free of each chunk: its bytes past the piece in flight.
    QList<DownloadChunk> free = m_chunks;
    QSet<int> running;
    for (const auto &[id, slot] : m_slots) {
        // A connection handing on, or one the server keeps failing, is given no split.
        if (slot.chunk < 0 || slot.handingOn || slot.waitingRetry || slot.retry.attempts > 0)
            continue;
        running.insert(slot.chunk);
        DownloadChunk &view = free[slot.chunk];
        // Only the copy changes: bytes in flight count as fetched there, so chunks compare by what
        // can still be given away.
        view.downloadedBytes = freeFrom(slot.chunk) - view.startByte;
    }
    const auto chosen = chooseSplit(free, running, kLeastSplitBytes);
    if (!chosen)
        return {};
    const int index = chosen->index;
    const qint64 next = freeFrom(index);
    const qint64 left = m_chunks[index].endByte - next + 1;
    double keptSpeed = 0;
    for (const auto &[id, slot] : m_slots)
        if (slot.chunk == index)
            keptSpeed = speedOf(slot, nowMs);
    // If the balance leaves the running connection 100 KiB, under the 256 KiB minimum, the split
    // falls at `next`; if it leaves 2 MiB, it falls 2 MiB further on.
    const qint64 keptEnd = balancedSplitEnd(next, left, keptSpeed, takerSpeed, 0);
    // The running connection keeps at least its piece in flight; a share too small for a piece
    // of its own goes to the taker too.
    const qint64 at = keptEnd + 1 - next < kLeastTailPieceBytes ? next : keptEnd + 1;
    return Work{Work::Kind::split, index, at};
}

std::optional<qint64> ChunkScheduler::handOnPoint(const Slot &slot) const
{
    if (slot.chunk < 0 || slot.chunk >= m_chunks.size())
        return std::nullopt;
    const qint64 at = freeFrom(slot.chunk);
    if (m_chunks[slot.chunk].endByte - at + 1 <= kLeastSplitBytes)
        return std::nullopt;
    return at;
}

qint64 ChunkScheduler::slowWindowMs(qint64 roundTripMs)
{
    // An unknown round trip (-1) counts as 0 and gives 3000 ms; 200 ms gives 4000.
    return std::max(kLeastSlowWindowMs, kSlowWindowRoundTrips * std::max<qint64>(0, roundTripMs));
}

// Strictly below a fifth: against a median of 500, 99 is far below and 100 is not. A median of 0
// condemns nobody.
bool ChunkScheduler::farBelow(double speed, double median) { return median > 0 && speed * kSlowFactor < median; }

double ChunkScheduler::speedOf(const Slot &slot, qint64 nowMs) const { return slot.pace.bytesPerSecond(nowMs); }

std::optional<ChunkScheduler::SlotId> ChunkScheduler::checkSlow(qint64 nowMs)
{
    std::vector<std::pair<SlotId, double>> speeds;
    for (auto &[id, slot] : m_slots) {
        if (!slot.piece) {
            // Without a piece there is no pace to judge, so the slow window starts over.
            slot.slowSinceMs = -1;
            continue;
        }
        // A sample each check: a connection that receives nothing reads slower and slower.
        slot.pace.add(slot.received, nowMs);
        speeds.emplace_back(id, speedOf(slot, nowMs));
    }
    // With two, the median below would simply be the faster one.
    if (speeds.size() < 3)
        return std::nullopt;
    std::vector<double> sorted;
    for (const auto &[id, speed] : speeds)
        sorted.push_back(speed);
    std::sort(sorted.begin(), sorted.end());
    // An even count takes the upper middle: 9 of 1, 8, 9, 10.
    const double median = sorted[sorted.size() / 2];
    // The lowest id whose window is up, not the lowest speed. The loop runs on after finding it,
    // to keep the other slots' marks current.
    std::optional<SlotId> slowest;
    for (const auto &[id, speed] : speeds) {
        Slot &slot = m_slots[id];
        if (!farBelow(speed, median) || slot.handingOn) {
            slot.slowSinceMs = -1;
            continue;
        }
        if (slot.slowSinceMs < 0)
            slot.slowSinceMs = nowMs;
        // Ordinary loss recovery lasts a few round trips; only a pace kept over many counts.
        if (!slowest && nowMs - slot.slowSinceMs >= slowWindowMs(slot.roundTripMs) && !slot.waitingRetry &&
            slot.retry.attempts == 0 && handOnPoint(slot))
            slowest = id;
    }
    // The caller has to set handingOn, or the next check can return the same slot again.
    return slowest;
}

qint64 ChunkScheduler::stallWindowMs(qint64 roundTripMs)
{
    // Round trips up to 375 ms give 3000 ms; 500 ms gives 4000.
    return std::max(kLeastStallMs, kStallRoundTrips * std::max<qint64>(0, roundTripMs));
}

int ChunkScheduler::replacementsInARow(const QuietConnection &connection)
{
    // Bytes must still arrive a full window after the request; an early burst is not progress. A
    // last byte from before the request, or none (-1), makes the difference negative.
    const bool progressed = connection.lastByteMs - connection.askedMs >= stallWindowMs(connection.roundTripMs);
    return progressed ? 0 : connection.replacedInARow;
}

bool ChunkScheduler::replacesStalled(const QuietConnection &connection, qint64 hostLastByteMs, qint64 idleLimitMs,
                                     qint64 nowMs)
{
    const qint64 window = stallWindowMs(connection.roundTripMs);
    // No byte of its own can come after it fell silent: a later one is another connection's.
    const qint64 quietSince = std::max(connection.askedMs, connection.lastByteMs);
    // Asked at 10000, last byte at 12000, window 3000: replaced from 15000 on if the host received
    // after 12000. An equal time may be this connection's own byte.
    return nowMs - quietSince >= window && hostLastByteMs > quietSince &&
           (idleLimitMs <= 0 || idleLimitMs > window) && replacementsInARow(connection) < kMostReplacementsInARow;
}

ChunkScheduler::QuietConnection ChunkScheduler::quietConnection(const Slot &slot) const
{
    // Filled by position: the first three are all qint64, so a swapped pair would still compile.
    return {slot.pieceAskedMs, slot.lastByteMs, slot.roundTripMs, slot.replacedInARow};
}

std::vector<ChunkScheduler::SlotId> ChunkScheduler::stalledSlots(qint64 hostLastByteMs, qint64 idleLimitMs, qint64 nowMs) const
{
    // A slot already being replaced is left out, so its closing task is not reported at each
    // check.
    std::vector<SlotId> stalled;
    for (const auto &[id, slot] : m_slots)
        if (slot.piece && !slot.replacing && !slot.waitingRetry &&
            replacesStalled(quietConnection(slot), hostLastByteMs, idleLimitMs, nowMs))
            stalled.push_back(id);
    return stalled;
}
