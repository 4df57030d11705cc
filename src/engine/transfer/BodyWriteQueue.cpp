#include "BodyWriteQueue.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

BodyWriteQueue::BodyWriteQueue(EarlyWriteback &writeback) : m_writeback(writeback), m_thread([this] { run(); }) {}

BodyWriteQueue::~BodyWriteQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void BodyWriteQueue::append(Writer &writer, qint64 offset, const char *data, size_t length, qint64 progressAfter,
                            qint64 nowMs)
{
    while (length > 0) {
        // Only bytes that follow on share a buffer.
        if (writer.gathered && (writer.gatheredOffset + qint64(writer.gatheredLength) != offset ||
                                writer.gatheredLength == kBufferBytes))
            setAside(writer);
        if (!writer.gathered) {
            writer.gathered = takeBuffer();
            writer.gatheredLength = 0;
            writer.gatheredOffset = offset;
            writer.gatheredSinceMs = nowMs;
            m_gathering.push_back(&writer);
        }
        const size_t taken = std::min(length, kBufferBytes - writer.gatheredLength);
        std::memcpy(writer.gathered + writer.gatheredLength, data, taken);
        writer.gatheredLength += taken;
        offset += qint64(taken);
        data += taken;
        length -= taken;
        writer.progressAfterGathered = progressAfter - qint64(length);
    }
    if (writer.gatheredLength == kBufferBytes)
        setAside(writer);
}

void BodyWriteQueue::setAside(Writer &writer)
{
    if (!writer.gathered)
        return;
    m_gathering.erase(std::remove(m_gathering.begin(), m_gathering.end(), &writer), m_gathering.end());
    m_setAside.push_back({&writer, writer.gatheredOffset, writer.gathered, writer.gatheredLength, writer.progressAfterGathered});
    writer.gathered = nullptr;
    writer.gatheredLength = 0;
}

void BodyWriteQueue::sendRound(qint64 nowMs)
{
    std::vector<Writer *> due;
    for (Writer *writer : m_gathering)
        if (nowMs - writer->gatheredSinceMs >= kHoldMs)
            due.push_back(writer);
    for (Writer *writer : due)
        setAside(*writer);
    queue(nullptr, false);
}

qint64 BodyWriteQueue::msUntilDue(qint64 nowMs) const
{
    qint64 soonest = -1;
    for (const Writer *writer : m_gathering) {
        const qint64 left = std::max<qint64>(0, writer->gatheredSinceMs + kHoldMs - nowMs);
        soonest = soonest < 0 ? left : std::min(soonest, left);
    }
    return soonest;
}

void BodyWriteQueue::queue(Writer *writer, bool everyWriter)
{
    if (everyWriter)
        while (!m_gathering.empty())
            setAside(*m_gathering.back());
    else if (writer)
        setAside(*writer);
    if (m_setAside.empty())
        return;
    std::unique_lock lock(m_mutex);
    for (const Item &item : m_setAside) {
        m_items.push_back(item);
        ++item.writer->pending;
    }
    m_setAside.clear();
    // Waking costs a system call; a busy disk thread finds the items on its own.
    const bool wake = m_threadIdle;
    lock.unlock();
    if (wake)
        m_wake.notify_one();
}

int BodyWriteQueue::settle(Writer &writer)
{
    setAside(writer);
    bool queued;
    {
        std::lock_guard lock(m_mutex);
        queued = writer.pending > 0;
    }
    if (!queued) {
        // None of its writes is queued: the caller would only wait for the disk thread to make
        // what it set aside, so it makes them itself, in order (a short body is one buffer,
        // written as it ends).
        const auto own = std::stable_partition(m_setAside.begin(), m_setAside.end(),
                                               [&writer](const Item &item) { return item.writer != &writer; });
        for (auto item = own; item != m_setAside.end(); ++item)
            if (writeBytes(*item) && writer.window)
                m_writeback.writtenByCaller(writer.fd, *writer.window, item->offset, qint64(item->length));
        {
            std::lock_guard lock(m_mutex);
            for (auto item = own; item != m_setAside.end(); ++item)
                m_free.push_back(item->bytes);
        }
        m_setAside.erase(own, m_setAside.end());
        return writer.error.exchange(0);
    }
    // What was set aside of this writer may be anywhere among the others'; all of it goes now.
    queue(nullptr, false);
    std::unique_lock lock(m_mutex);
    if (writer.pending > 0) {
        m_callerWaits = true;
        m_progressed.wait(lock, [&] { return writer.pending == 0; });
        m_callerWaits = false;
    }
    return writer.error.exchange(0);
}

void BodyWriteQueue::releaseIdleBuffers()
{
    std::lock_guard lock(m_mutex);
    if (!m_gathering.empty() || !m_setAside.empty() || m_free.size() != m_buffers.size())
        return;
    m_free.clear();
    m_buffers.clear();
}

char *BodyWriteQueue::takeBuffer()
{
    std::unique_lock lock(m_mutex);
    if (m_free.empty() && int(m_buffers.size()) < kBuffers) {
        m_buffers.push_back(std::make_unique<char[]>(kBufferBytes));
        return m_buffers.back().get();
    }
    if (m_free.empty()) {
        // Every buffer is taken: those that other writers gather into go to the disk first,
        // so that the disk thread has all of them and frees one.
        lock.unlock();
        queue(nullptr, true);
        lock.lock();
        m_callerWaits = true;
        m_progressed.wait(lock, [this] { return !m_free.empty(); });
        m_callerWaits = false;
    }
    char *buffer = m_free.back();
    m_free.pop_back();
    return buffer;
}

void BodyWriteQueue::run()
{
    pthread_setname_np(pthread_self(), "transfer-disk");
    std::deque<Item> batch;
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_threadIdle = true;
            m_wake.wait(lock, [this] { return m_stopping || !m_items.empty(); });
            m_threadIdle = false;
            if (m_items.empty())
                return;
            // Everything queued so far, taken at once.
            batch.swap(m_items);
        }
        for (const Item &item : batch) {
            writeItem(item);
            bool waited;
            {
                std::lock_guard lock(m_mutex);
                --item.writer->pending;
                m_free.push_back(item.bytes);
                waited = m_callerWaits;
            }
            if (waited)
                m_progressed.notify_all();
        }
        batch.clear();
        // The pages of the whole batch go to the writeback thread at once.
        m_writeback.handOnWritten();
    }
}

void BodyWriteQueue::writeItem(const Item &item)
{
    if (writeBytes(item) && item.writer->window)
        m_writeback.written(item.writer->fd, *item.writer->window, item.offset, qint64(item.length));
}

bool BodyWriteQueue::writeBytes(const Item &item)
{
    Writer &writer = *item.writer;
    // After a failed write the file has a hole, so nothing more of that writer is written.
    if (writer.error.load() != 0)
        return false;
    size_t done = 0;
    while (done < item.length) {
        const ssize_t written = ::pwrite(writer.fd, item.bytes + done, item.length - done, off_t(item.offset + qint64(done)));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            writer.error = errno;
            return false;
        }
        done += size_t(written);
    }
    writer.progress->store(item.progressAfter);
    return true;
}
