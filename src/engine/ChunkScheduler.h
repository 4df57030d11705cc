// Who fetches what of a segmented download. The plan is the list of chunks the user sees; each
// connection is a slot that fetches one chunk at a time, piece by piece: a bounded range asked on
// the connection it kept alive, the next one asked when the last is in. A free connection takes a
// chunk nobody fetches, or the far part of the chunk with the most left; such a split falls at or
// after the end of the piece in flight, so nothing a connection receives is ever cut. A
// connection far slower than the others over a window of its round trips hands the rest of its
// chunk on after the piece it is receiving. A connection that receives nothing at all for its
// stall window while its host's other connections receive is replaced (the rule is static, so
// the single connection of a small file follows it too).
//
// Pure: no event loop, no transfer. Times are milliseconds of a steady clock the caller passes
// in; a slot's task is an opaque handle the scheduler only stores and compares.
//
// Threads: owned by its job, on the main thread.
#pragma once

#include "model/DownloadChunk.h"
#include "model/SpeedEstimator.h"

#include <QList>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class TransferTask;

// A run of failed tries of one transfer; progress past the bytes it had at the failure ends it.
struct RetryEpisode {
    int attempts = 0;
    qint64 bytesAtFailure = 0;
};

class ChunkScheduler {
public:
    using SlotId = int;
    using TaskHandle = std::shared_ptr<TransferTask>;

    static constexpr qint64 kLeastPieceBytes = 1024 * 1024;     // what a connection asks at least
    static constexpr qint64 kMostPieceBytes = 64 * 1024 * 1024;  // and at most
    static constexpr qint64 kLeastTailPieceBytes = 256 * 1024;   // near the end, when shared
    static constexpr qint64 kLeastSplitBytes = 128 * 1024;  // a chunk with less free is not split
    // A piece lasts about this many round trips: the round trip between two pieces of a connection
    // is time without bytes, one in seventeen at this length.
    static constexpr int kPieceRoundTrips = 16;
    static constexpr int kSlowFactor = 5;            // this many times below the median is far slower
    static constexpr int kSlowWindowRoundTrips = 20;  // measured over at least this many round trips
    static constexpr qint64 kLeastSlowWindowMs = 3000;  // and never less than this
    static constexpr int kStallRoundTrips = 8;          // a connection silent this many round trips
    static constexpr qint64 kLeastStallMs = 3000;       // and never less than this has stalled
    // Replaced this many times with no progress in between, it is left to the idle limit.
    static constexpr int kMostReplacementsInARow = 3;

    struct Piece {
        qint64 first = 0;
        qint64 last = 0;  // inclusive
        qint64 length() const { return last - first + 1; }
        bool operator==(const Piece &) const = default;
    };

    struct Slot {
        SlotId id = 0;
        int chunk = -1;          // the chunk it fetches; -1: none
        TaskHandle task;         // the piece's task in flight; null: none
        std::optional<Piece> piece;  // in flight
        qint64 pieceAskedMs = 0;     // when the piece in flight was asked
        qint64 startedMs = 0;        // when the slot took its first chunk
        qint64 roundTripMs = -1;     // least time to the first byte of its pieces; -1: unknown
        qint64 received = 0;         // body bytes over all its pieces
        SpeedEstimator pace;
        qint64 slowSinceMs = -1;     // far below the others since; -1: it is not
        bool handingOn = false;      // handed the rest of its chunk on: no piece after the current one
        bool waitingRetry = false;   // its wait before another try is under way
        RetryEpisode retry;
        qint64 lastByteMs = -1;      // when its last body byte came; -1: none yet
        int replacedInARow = 0;      // replaced for stalling with no progress since
        bool replacing = false;      // its stalled task is closing; the piece is asked again once it ends
    };

    // One connection as the stall rule sees it.
    struct QuietConnection {
        qint64 askedMs = 0;       // when its request in flight went out
        qint64 lastByteMs = -1;   // its last body byte; -1: none yet
        qint64 roundTripMs = -1;  // -1: unknown
        int replacedInARow = 0;
    };

    // What a free connection does next.
    struct Work {
        enum class Kind { none, waitingChunk, split } kind = Kind::none;
        int chunk = -1;       // the chunk it takes, or the one split
        qint64 splitAt = -1;  // split: the first byte of the new chunk
    };

    // --- the plan -------------------------------------------------------------------------
    void setPlan(QList<DownloadChunk> chunks);
    const QList<DownloadChunk> &chunks() const { return m_chunks; }
    bool hasPlan() const { return !m_chunks.isEmpty(); }
    // What the chunk's range of the partial file holds.
    void setChunkBytes(int chunk, qint64 bytes);
    void setChunkComplete(int chunk);
    bool allComplete() const;
    qint64 bytesTotal() const;
    // Every count back to zero (the file they were in is not ours any more).
    void forgetBytes();
    // Chunk `chunk` ends before `at`; a new chunk (the next index) takes the rest. Returns it.
    int split(int chunk, qint64 at);

    // --- the slots ------------------------------------------------------------------------
    Slot &addSlot(qint64 nowMs);
    void removeSlot(SlotId id);
    void clearSlots();
    Slot *slot(SlotId id);
    Slot *slotOfTask(const TransferTask *task);
    const Slot *slotOfTask(const TransferTask *task) const;
    Slot *slotOfChunk(int chunk);
    const std::map<SlotId, Slot> &allSlots() const { return m_slots; }
    std::map<SlotId, Slot> &allSlots() { return m_slots; }
    int slotCount() const { return int(m_slots.size()); }
    int runningTaskCount() const;
    // A piece asked on the slot: it is in flight from now.
    void pieceStarted(Slot &slot, TaskHandle task, Piece piece, qint64 nowMs);
    // The slot's task is gone (finished, failed or stopped); the piece is no longer in flight.
    void pieceEnded(Slot &slot);
    // The piece in flight answered: its time to first byte is a round trip of the connection.
    static void noteAnswer(Slot &slot, qint64 answeredAtMs);
    void noteReceived(Slot &slot, qint64 bytes, qint64 nowMs);

    // --- the decisions --------------------------------------------------------------------
    // Bytes a connection asks for next: about its speed times sixteen round trips, at least 1 MiB;
    // near the end, when what is left shared by the connections is less, that share, at least
    // 256 KiB (so that the last bytes are spread over every connection).
    static qint64 pieceSize(double bytesPerSecond, qint64 roundTripMs, qint64 remainingBytes, int connections);
    // The piece the slot asks for next of its chunk; none when the chunk is in or in flight.
    std::optional<Piece> nextPiece(const Slot &slot, int connections, qint64 nowMs) const;
    // Bytes of the plan not in yet (in flight or free).
    qint64 remainingBytes() const;
    // What a free connection (`takerSpeed`, 0: unknown) does: a chunk nobody fetches first, else
    // the chunk with the most bytes past its piece in flight (more than kLeastSplitBytes) is split
    // there where both connections end together (by their speeds), never inside that piece.
    Work workForFreeConnection(double takerSpeed, qint64 nowMs) const;
    // The first byte of the part handed on when the slot is too slow: past its piece in flight.
    // None when too little is left past it to be worth a connection.
    std::optional<qint64> handOnPoint(const Slot &slot) const;
    // How long a connection must stay far below the others before it hands on.
    static qint64 slowWindowMs(qint64 roundTripMs);
    // True when `speed` is far below `median`.
    static bool farBelow(double speed, double median);
    // Once a second: brings every slot's measure up to `nowMs`; returns the slot to hand on, if
    // one has been far below the median of the others for its whole window.
    std::optional<SlotId> checkSlow(qint64 nowMs);
    // How long a connection may receive nothing before it counts as stalled.
    static qint64 stallWindowMs(qint64 roundTripMs);
    // Replaced for stalling this many times in a row: a request that kept receiving for its
    // stall window was progress and starts the count again.
    static int replacementsInARow(const QuietConnection &connection);
    // True when the connection is closed and its range asked again on another: it received
    // nothing for its stall window while another connection of its host received a byte
    // (`hostLastByteMs`, the host's last body byte over every connection, -1: none), it was not
    // replaced too often in a row, and the idle limit (`idleLimitMs`, 0: none) would wait longer.
    static bool replacesStalled(const QuietConnection &connection, qint64 hostLastByteMs, qint64 idleLimitMs,
                                qint64 nowMs);
    QuietConnection quietConnection(const Slot &slot) const;
    // Once a second: the slots whose piece in flight stalled while the host received.
    std::vector<SlotId> stalledSlots(qint64 hostLastByteMs, qint64 idleLimitMs, qint64 nowMs) const;

private:
    // First byte of the chunk neither in nor in flight.
    qint64 freeFrom(int chunk) const;
    double speedOf(const Slot &slot, qint64 nowMs) const;

    QList<DownloadChunk> m_chunks;
    std::map<SlotId, Slot> m_slots;
    SlotId m_nextSlot = 1;
};
