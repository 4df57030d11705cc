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

void BodyWriteQueue::append(Writer &writer, qint64 offset, const char *data, size_t length, qint64 progressAfter)
{
    while (length > 0) {
        // Only bytes that follow on share a buffer.
        if (writer.gathered && (writer.gatheredOffset + qint64(writer.gatheredLength) != offset ||
                                writer.gatheredLength == kBufferBytes))
            send(writer);
        if (!writer.gathered) {
            writer.gathered = takeBuffer();
            writer.gatheredLength = 0;
            writer.gatheredOffset = offset;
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
        send(writer);
}

void BodyWriteQueue::sendGathered()
{
    // send() takes each writer off the list.
    while (!m_gathering.empty())
        send(*m_gathering.back());
}

int BodyWriteQueue::settle(Writer &writer)
{
    send(writer);
    std::unique_lock lock(m_mutex);
    if (writer.pending > 0) {
        m_callerWaits = true;
        m_progressed.wait(lock, [&] { return writer.pending == 0; });
        m_callerWaits = false;
    }
    return writer.error.exchange(0);
}

void BodyWriteQueue::send(Writer &writer)
{
    if (!writer.gathered)
        return;
    m_gathering.erase(std::remove(m_gathering.begin(), m_gathering.end(), &writer), m_gathering.end());
    std::unique_lock lock(m_mutex);
    m_items.push_back({&writer, writer.gatheredOffset, writer.gathered, writer.gatheredLength, writer.progressAfterGathered});
    writer.gathered = nullptr;
    writer.gatheredLength = 0;
    ++writer.pending;
    // Waking costs a system call; a busy disk thread finds the item on its own.
    const bool wake = m_threadIdle;
    lock.unlock();
    if (wake)
        m_wake.notify_one();
}

void BodyWriteQueue::releaseIdleBuffers()
{
    std::lock_guard lock(m_mutex);
    if (!m_gathering.empty() || m_free.size() != m_buffers.size())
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
        sendGathered();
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
    for (;;) {
        Item item;
        {
            std::unique_lock lock(m_mutex);
            m_threadIdle = true;
            m_wake.wait(lock, [this] { return m_stopping || !m_items.empty(); });
            m_threadIdle = false;
            if (m_items.empty())
                return;
            item = m_items.front();
            m_items.pop_front();
        }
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
}

void BodyWriteQueue::writeItem(const Item &item)
{
    Writer &writer = *item.writer;
    // After a failed write the file has a hole, so nothing more of that writer is written.
    if (writer.error.load() != 0)
        return;
    size_t done = 0;
    while (done < item.length) {
        const ssize_t written = ::pwrite(writer.fd, item.bytes + done, item.length - done, off_t(item.offset + qint64(done)));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            writer.error = errno;
            return;
        }
        done += size_t(written);
    }
    if (writer.window)
        m_writeback.written(writer.fd, *writer.window, item.offset, qint64(item.length));
    writer.progress->store(item.progressAfter);
}
