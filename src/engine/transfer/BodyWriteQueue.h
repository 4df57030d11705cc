// Writes received bodies to their files on a thread of its own ("transfer-disk"), so the I/O
// thread goes straight back to its sockets while the page cache takes the bytes. A body that
// ends with none of its writes queued is written by the caller as it settles.
// curl hands a body over in small pieces; the pieces that follow on are gathered into one
// buffer. Full buffers are set aside and queued together when the caller sends a round's work,
// with one wake-up of the disk thread; a buffer not yet full goes with them once it has been held
// for kHoldMs (a slow body still reaches the file a few times a second). There are
// kBuffers buffers in all, made as they are first needed and kept while transfers run (freed
// when the session is idle): when none is free the caller waits for the disk, which holds it
// back as a slow disk always did, and memory stays bounded.
// The writes of one writer are made in the order they were queued. Everything but the disk
// thread runs on one caller thread.
#pragma once

#include "EarlyWriteback.h"

#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class BodyWriteQueue {
public:
    // One file's writer. Its bytes are in the file once `progress` says so.
    struct Writer {
        int fd = -1;
        EarlyWriteback::Window *window = nullptr;  // told of the bytes once they are written
        std::atomic<qint64> *progress = nullptr;

        // Gathered on the caller's thread, not yet queued.
        char *gathered = nullptr;
        size_t gatheredLength = 0;
        qint64 gatheredOffset = 0;
        qint64 progressAfterGathered = 0;
        qint64 gatheredSinceMs = 0;  // steady clock: when its first bytes came

        int pending = 0;            // queued writes; guarded by the queue's mutex
        std::atomic<int> error{0};  // errno of the first write that failed; later writes are dropped
    };

    static constexpr size_t kBufferBytes = 256 * 1024;
    static constexpr int kBuffers = 16;
    static constexpr qint64 kHoldMs = 200;  // longest a buffer not yet full waits for more

    explicit BodyWriteQueue(EarlyWriteback &writeback);
    ~BodyWriteQueue();  // writes what is queued, then stops

    // Takes `length` bytes for the writer's file at `offset`; once they are in the file, its
    // progress becomes `progressAfter`. `nowMs`: the steady clock.
    void append(Writer &writer, qint64 offset, const char *data, size_t length, qint64 progressAfter, qint64 nowMs);
    // Queues the full buffers and those held long enough, at once, and wakes the disk thread once.
    void sendRound(qint64 nowMs);
    // How long until a buffer held now is due (-1: none is held).
    qint64 msUntilDue(qint64 nowMs) const;
    // Gets what the writer gathered into its file and waits until all its writes are done, then
    // takes its error (0 if none). When none of its writes is queued, the caller makes them.
    int settle(Writer &writer);
    // Frees the buffers when none is in use; they are made again as they are needed.
    void releaseIdleBuffers();

private:
    struct Item {
        Writer *writer = nullptr;
        qint64 offset = 0;
        char *bytes = nullptr;
        size_t length = 0;
        qint64 progressAfter = 0;
    };
    // Sets the writer's buffer aside for the next queueing.
    void setAside(Writer &writer);
    // Queues what was set aside, and what `writer` gathers (every writer's when null).
    void queue(Writer *writer, bool everyWriter);
    char *takeBuffer();
    void run();
    // On the disk thread: writes the item and tells the writeback of it.
    void writeItem(const Item &item);
    // Writes the item's bytes and moves its writer's progress; false when nothing was written.
    bool writeBytes(const Item &item);

    EarlyWriteback &m_writeback;
    std::vector<Writer *> m_gathering;  // the caller's: writers holding a buffer
    std::vector<Item> m_setAside;       // the caller's: full buffers not queued yet, in order

    std::mutex m_mutex;
    std::condition_variable m_wake;        // the disk thread: work came, or stop
    std::condition_variable m_progressed;  // the caller: a write is done
    std::deque<Item> m_items;
    std::vector<std::unique_ptr<char[]>> m_buffers;  // every buffer made
    std::vector<char *> m_free;
    bool m_callerWaits = false;
    bool m_threadIdle = false;  // the disk thread waits for work
    bool m_stopping = false;
    std::thread m_thread;
};
