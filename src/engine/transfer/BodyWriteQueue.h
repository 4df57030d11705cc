// Writes received bodies to their files on a thread of its own ("transfer-disk"), so the I/O
// thread goes straight back to its sockets while the page cache takes the bytes.
// curl hands a body over in small pieces; the pieces that follow on are gathered into one
// write, which is queued once it is large enough or when the caller sends what it gathered.
// The writes of one writer are made in the order they were queued. At most kMostPendingBytes
// wait at a time; past that, queueing waits for room, which holds the caller back as a slow
// disk always did. Everything but the writer thread runs on one caller thread.
#pragma once

#include "EarlyWriteback.h"

#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <deque>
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
        std::vector<char> gathered;
        qint64 gatheredOffset = 0;
        qint64 progressAfterGathered = 0;

        int pending = 0;            // queued writes; guarded by the queue's mutex
        std::atomic<int> error{0};  // errno of the first write that failed; later writes are dropped
    };

    static constexpr size_t kGatherBytes = 256 * 1024;
    static constexpr qint64 kMostPendingBytes = 4 * 1024 * 1024;

    explicit BodyWriteQueue(EarlyWriteback &writeback);
    ~BodyWriteQueue();  // writes what is queued, then stops

    // Takes `length` bytes for the writer's file at `offset`; once they are in the file, its
    // progress becomes `progressAfter`.
    void append(Writer &writer, qint64 offset, const char *data, size_t length, qint64 progressAfter);
    // Queues what every writer has gathered.
    void sendGathered();
    // Queues what the writer gathered, waits until all its writes are done, then takes its
    // error (0 if none).
    int settle(Writer &writer);

private:
    struct Item {
        Writer *writer = nullptr;
        qint64 offset = 0;
        std::vector<char> bytes;
        qint64 progressAfter = 0;
    };
    void send(Writer &writer);
    std::vector<char> spareBuffer();
    void run();
    void writeItem(Item &item);

    EarlyWriteback &m_writeback;
    std::vector<Writer *> m_gathering;  // the caller's: writers holding gathered bytes

    std::mutex m_mutex;
    std::condition_variable m_wake;        // the writer thread: work came, or stop
    std::condition_variable m_progressed;  // callers: a write is done
    std::deque<Item> m_items;
    std::vector<std::vector<char>> m_spare;  // buffers of written items, used again
    qint64 m_pendingBytes = 0;
    int m_waiting = 0;          // callers waiting for a write to be done
    bool m_threadIdle = false;  // the writer thread waits for work
    bool m_stopping = false;
    std::thread m_thread;
};
