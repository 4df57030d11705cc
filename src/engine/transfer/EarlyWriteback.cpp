#include "EarlyWriteback.h"

#include <fcntl.h>
#include <unistd.h>

EarlyWriteback::EarlyWriteback() : m_queue("transfer-writeback") {}

EarlyWriteback::~EarlyWriteback() { m_queue.drain(); }

void EarlyWriteback::written(int fd, Window &window, qint64 offset, qint64 length)
{
    if (length <= 0)
        return;
    // A write that does not follow on starts a window of its own.
    if (window.start < 0 || window.start + window.length != offset) {
        if (window.length > 0)
            handOn(fd, window);
        window = {offset, 0};
    }
    window.length += length;
    if (window.length < kStepBytes || m_queued.load() >= kMostQueued)
        return;
    handOn(fd, window);
    window = {offset + length, 0};
}

void EarlyWriteback::finished(int fd, Window &window)
{
    if (fd >= 0 && window.length > 0)
        handOn(fd, window);
    window = {};
}

void EarlyWriteback::handOn(int fd, const Window &window)
{
    // Its own descriptor: the writer may close its one before the step runs.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return;
    ++m_queued;
    m_queue.post([this, copy, start = window.start, bytes = window.length] {
        // Starts the writing of the range's dirty pages and returns; nothing is waited for.
        ::sync_file_range(copy, off_t(start), off_t(bytes), SYNC_FILE_RANGE_WRITE);
        ::close(copy);
        --m_queued;
    });
}
