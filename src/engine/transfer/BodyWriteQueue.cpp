#include "BodyWriteQueue.h"

#include <algorithm>
#include <cerrno>
#include <pthread.h>
#include <unistd.h>

namespace {
constexpr size_t kMostSpareBuffers = 32;
}  // namespace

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
    if (length == 0)
        return;
    // Only bytes that follow on go into one write.
    if (!writer.gathered.empty() && writer.gatheredOffset + qint64(writer.gathered.size()) != offset)
        send(writer);
    if (writer.gathered.empty()) {
        if (writer.gathered.capacity() == 0)
            writer.gathered = spareBuffer();
        writer.gatheredOffset = offset;
        m_gathering.push_back(&writer);
    }
    writer.gathered.insert(writer.gathered.end(), data, data + length);
    writer.progressAfterGathered = progressAfter;
    if (writer.gathered.size() >= kGatherBytes)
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
        ++m_waiting;
        m_progressed.wait(lock, [&] { return writer.pending == 0; });
        --m_waiting;
    }
    return writer.error.exchange(0);
}

void BodyWriteQueue::send(Writer &writer)
{
    if (writer.gathered.empty())
        return;
    m_gathering.erase(std::remove(m_gathering.begin(), m_gathering.end(), &writer), m_gathering.end());
    const qint64 length = qint64(writer.gathered.size());
    std::unique_lock lock(m_mutex);
    // A write larger than the whole allowance still goes once the queue is empty.
    const auto room = [&] { return m_pendingBytes == 0 || m_pendingBytes + length <= kMostPendingBytes; };
    if (!room()) {
        ++m_waiting;
        m_progressed.wait(lock, room);
        --m_waiting;
    }
    m_items.push_back({&writer, writer.gatheredOffset, std::move(writer.gathered), writer.progressAfterGathered});
    writer.gathered = {};
    m_pendingBytes += length;
    ++writer.pending;
    // Waking costs a system call; a busy writer thread finds the item on its own.
    const bool wake = m_threadIdle;
    lock.unlock();
    if (wake)
        m_wake.notify_one();
}

std::vector<char> BodyWriteQueue::spareBuffer()
{
    std::vector<char> buffer;
    {
        std::lock_guard lock(m_mutex);
        if (!m_spare.empty()) {
            buffer = std::move(m_spare.back());
            m_spare.pop_back();
        }
    }
    buffer.clear();
    buffer.reserve(kGatherBytes);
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
            item = std::move(m_items.front());
            m_items.pop_front();
        }
        writeItem(item);
        bool waited;
        {
            std::lock_guard lock(m_mutex);
            m_pendingBytes -= qint64(item.bytes.size());
            --item.writer->pending;
            if (m_spare.size() < kMostSpareBuffers && item.bytes.capacity() <= 2 * kGatherBytes)
                m_spare.push_back(std::move(item.bytes));
            waited = m_waiting > 0;
        }
        if (waited)
            m_progressed.notify_all();
    }
}

void BodyWriteQueue::writeItem(Item &item)
{
    Writer &writer = *item.writer;
    // After a failed write the file has a hole, so nothing more of that writer is written.
    if (writer.error.load() != 0)
        return;
    const char *data = item.bytes.data();
    const size_t length = item.bytes.size();
    size_t done = 0;
    while (done < length) {
        const ssize_t written = ::pwrite(writer.fd, data + done, length - done, off_t(item.offset + qint64(done)));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            writer.error = errno;
            return;
        }
        done += size_t(written);
    }
    if (writer.window)
        m_writeback.written(writer.fd, *writer.window, item.offset, qint64(length));
    writer.progress->store(item.progressAfter);
}
