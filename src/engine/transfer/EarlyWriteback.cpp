/*
 * Joins writes that follow on into a window per file, and turns a window that is large enough into
 * a range with a duplicated descriptor. Ranges are posted in batches to a serial queue, whose task
 * starts the kernel's writing and closes the duplicates. The list of ranges set aside has no lock,
 * so written() and handOnWritten() must stay on one thread; writtenByCaller() uses a local list
 * instead.
 */
#include "EarlyWriteback.h"

#include <fcntl.h>
#include <utility>
#include <unistd.h>

EarlyWriteback::EarlyWriteback() : m_queue("transfer-writeback") {}

// Queued tasks decrement m_queued, which is destroyed before m_queue, so they must finish here.
EarlyWriteback::~EarlyWriteback() { m_queue.drain(); }

void EarlyWriteback::written(int fd, Window &window, qint64 offset, qint64 length)
{
    extend(fd, window, offset, length, m_setAside);
}

void EarlyWriteback::writtenByCaller(int fd, Window &window, qint64 offset, qint64 length)
{
    std::vector<Range> ranges;
    extend(fd, window, offset, length, ranges);
    if (!ranges.empty())
        handOn(std::move(ranges));
}

void EarlyWriteback::extend(int fd, Window &window, qint64 offset, qint64 length, std::vector<Range> &into)
{
    if (length <= 0)
        return;
    // A write that does not follow on starts a window of its own.
    if (window.start < 0 || window.start + window.length != offset) {
        if (window.length > 0)
            if (auto range = rangeOf(fd, window))
                into.push_back(*range);
        window = {offset, 0};
    }
    window.length += length;
    // Ranges in `into` are not in m_queued yet, so both are counted: with 14 queued and 2 set
    // aside, a window past 2 MiB keeps growing.
    if (window.length < kStepBytes || m_queued.load() + int(into.size()) >= kMostQueued)
        return;
    if (auto range = rangeOf(fd, window))
        into.push_back(*range);
    window = {offset + length, 0};
}

void EarlyWriteback::handOnWritten()
{
    if (!m_setAside.empty())
        handOn(std::exchange(m_setAside, {}));
}

void EarlyWriteback::finished(int fd, Window &window)
{
    if (fd >= 0 && window.length > 0)
        if (auto range = rangeOf(fd, window))
            handOn({*range});
    window = {};
}

std::optional<EarlyWriteback::Range> EarlyWriteback::rangeOf(int fd, const Window &window)
{
    // Its own descriptor: the writer may close its one before the step runs.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return std::nullopt;
    return Range{copy, window.start, window.length};
}

void EarlyWriteback::handOn(std::vector<Range> ranges)
{
    // Raised before posting, so a task that runs at once cannot take the count below zero.
    m_queued += int(ranges.size());
    m_queue.post([this, ranges = std::move(ranges)] {
        for (const Range &range : ranges) {
            // Starts the writing of the range's dirty pages and returns; nothing is waited for.
            ::sync_file_range(range.fd, off_t(range.start), off_t(range.length), SYNC_FILE_RANGE_WRITE);
            ::close(range.fd);
            --m_queued;
        }
    });
}
