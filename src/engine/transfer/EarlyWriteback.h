// Starts the disk writing of a body's pages while the body still comes in, so that the flush
// at completion finds little left to write. The kernel is asked from a thread of its own, so
// a busy disk never holds up the transfers.
#pragma once

#include "SerialQueue.h"

#include <QtGlobal>

#include <atomic>
#include <optional>
#include <vector>

class EarlyWriteback {
public:
    // What one file descriptor's writer has written since its pages were last handed on.
    struct Window {
        qint64 start = -1;
        qint64 length = 0;
    };

    static constexpr qint64 kStepBytes = 2 * 1024 * 1024;  // pages handed on at a time
    static constexpr int kMostQueued = 16;  // past this the windows grow instead of queueing

    EarlyWriteback();
    ~EarlyWriteback();  // waits for what is queued

    // Notes `length` bytes written to `fd` at `offset` after the bytes of `window` and sets the
    // window aside once it is large enough. Called by the disk thread, which hands what it set
    // aside on with handOnWritten() once it has written a batch.
    void written(int fd, Window &window, qint64 offset, qint64 length);
    // The same for bytes a writer wrote on its own thread while the disk thread held none of its
    // writes: what is set aside is handed on at once.
    void writtenByCaller(int fd, Window &window, qint64 offset, qint64 length);
    // Hands on the windows set aside, with one wake-up of the writeback thread.
    void handOnWritten();
    // Hands on what is left of the window when its writer closes the file.
    void finished(int fd, Window &window);
    // Waits until every window handed on so far has been passed to the kernel.
    void drain() { m_queue.drain(); }

private:
    struct Range {
        int fd;  // a descriptor of its own
        qint64 start;
        qint64 length;
    };
    // A range with a descriptor of its own, or nothing when none could be made.
    static std::optional<Range> rangeOf(int fd, const Window &window);
    // Adds the bytes to the window and puts into `into` what is to be handed on.
    void extend(int fd, Window &window, qint64 offset, qint64 length, std::vector<Range> &into);
    void handOn(std::vector<Range> ranges);

    std::vector<Range> m_setAside;  // the disk thread's
    SerialQueue m_queue;
    std::atomic<int> m_queued{0};
};
