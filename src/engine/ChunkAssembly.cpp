/*
 * Builds one destination file from chunks kept in files of their own. A finished body is moved to
 * its chunk's file, then copied to its byte offset in a staging file, after which the chunk file
 * is deleted; joining copies what is left and moves the staging file to the destination. m_placed
 * holds the chunks already copied, so it decides both what a join still has to copy and whether
 * the staging file is emptied on opening.
 */
#include "ChunkAssembly.h"

#include <QFile>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <fcntl.h>
#include <unistd.h>

namespace {
// Opens the result being assembled, at its full size.
std::optional<FileError> openStaging(const QString &staging, const QString &destination, qint64 size, bool fresh, int &out)
{
    // Truncated only when no chunk has been placed yet; otherwise the bytes already in it are the
    // only copy, their chunk files being gone.
    out = ::open(QFile::encodeName(staging).constData(), O_WRONLY | O_CREAT | O_CLOEXEC | (fresh ? O_TRUNC : 0), 0644);
    if (out < 0)
        return FileError{errno, staging, QStringLiteral("create")};
    auto error = reserveSpace(out, size, destination);
    if (!error && ::ftruncate(out, size) != 0)
        error = FileError{errno, destination, QStringLiteral("write")};
    if (error) {
        ::close(out);
        out = -1;
    }
    return error;
}
}  // namespace

ChunkAssembly::ChunkAssembly(TemporaryNames names, QString destination, QThreadPool &copyPool)
    : m_names(std::move(names)), m_destination(std::move(destination)), m_copyPool(copyPool)
{
}

std::optional<FileError> ChunkAssembly::keepChunk(const QString &body, int index) const
{
    return moveFileIntoPlace(body, m_names.chunkFile(index));
}

std::optional<FileError> ChunkAssembly::place(const QList<DownloadChunk> &chunks, const QList<int> &indices)
{
    if (indices.isEmpty())
        return std::nullopt;
    int out = -1;
    // endByte is inclusive, so a last chunk ending at 999 gives a size of 1000.
    if (auto error = openStaging(m_names.staging(), m_destination, chunks.isEmpty() ? 0 : chunks.last().endByte + 1,
                                 m_placed.isEmpty(), out))
        return error;

    // A few copies side by side: this thread and helpers from the copy pool.
    std::mutex mutex;
    std::optional<FileError> error;
    QList<int> placed;
    std::atomic<int> next{0};
    auto work = [&] {
        // The atomic counter hands each position to one thread, so no chunk is copied twice.
        for (int position = next++; position < indices.size(); position = next++) {
            {
                std::lock_guard lock(mutex);
                if (error)
                    return;
            }
            const int index = indices[position];
            const QString chunkFile = m_names.chunkFile(index);
            auto failure = copyFileInto(out, chunks[index].startByte, chunkFile, chunks[index].length());
            std::lock_guard lock(mutex);
            if (failure) {
                if (failure->operation == QLatin1String("write"))
                    failure->path = m_destination;  // the file that could not be written is the result
                if (!error)
                    error = failure;
                return;
            }
            // Removed only after a successful copy, so a failed chunk keeps its file for another
            // attempt.
            QFile::remove(chunkFile);
            placed.append(index);
        }
    };
    // This thread copies too, so three indices get at most two helpers and a single one gets none.
    const int helpers = std::min<int>(std::clamp(QThread::idealThreadCount(), 1, kJoinThreads) - 1, int(indices.size()) - 1);
    std::condition_variable helperDone;
    int running = std::max(helpers, 0);
    for (int i = 0; i < helpers; ++i)
        m_copyPool.start([&] {
            work();
            std::lock_guard lock(mutex);
            --running;
            // Notified under the lock, so the waiting thread cannot return and destroy the
            // condition variable during the call.
            helperDone.notify_all();
        });
    work();
    std::unique_lock lock(mutex);
    // The helpers use this function's locals by reference, so it must outlast them, including
    // those still queued in the pool.
    helperDone.wait(lock, [&] { return running == 0; });
    // Recorded even after an error, since these chunks' files are already deleted.
    for (int index : placed)
        m_placed.insert(index);
    lock.unlock();
    if (::close(out) != 0 && !error)
        error = FileError{errno, m_destination, QStringLiteral("write")};
    return error;
}

std::optional<FileError> ChunkAssembly::join(const QList<DownloadChunk> &chunks)
{
    QList<int> remaining;
    for (int index = 0; index < chunks.size(); ++index)
        if (!m_placed.contains(index))
            remaining.append(index);
    std::optional<FileError> error = place(chunks, remaining);
    // If only this move fails, m_placed stays filled and another join goes straight to the move.
    if (!error)
        error = moveFileIntoPlace(m_names.staging(), m_destination);
    if (!error)
        m_placed.clear();
    return error;
}

QSet<int> ChunkAssembly::abandon()
{
    QFile::remove(m_names.staging());
    // The caller gets the indices whose data went with the staging file.
    return std::exchange(m_placed, {});
}

void ChunkAssembly::discard()
{
    QFile::remove(m_names.staging());
    m_placed.clear();
}
