// Writes received bodies to their files on a thread of its own ("transfer-disk"), so the I/O
// thread goes straight back to its sockets while the page cache takes the bytes.
// curl hands a body over in small pieces; the pieces that follow on are gathered into one
// buffer, which is queued once it is full or when the caller sends what it gathered. There are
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

        int pending = 0;            // queued writes; guarded by the queue's mutex
        std::atomic<int> error{0};  // errno of the first write that failed; later writes are dropped
    };

    static constexpr size_t kBufferBytes = 256 * 1024;
    static constexpr int kBuffers = 16;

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
    void send(Writer &writer);
    char *takeBuffer();
    void run();
    void writeItem(const Item &item);

    EarlyWriteback &m_writeback;
    std::vector<Writer *> m_gathering;  // the caller's: writers holding a buffer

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
