// Finished chunk bodies kept as chunk files, and joined into the destination: each chunk
// goes to its offset of the result as soon as it is in, so that when the last one arrives
// little is left to copy; the result is moved into place at the end.
#include "DownloadManager.h"

#include "FileOperations.h"
#include "Log.h"
#include "transfer/TransferSession.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
// Opens the result being assembled, at its full size.
std::optional<FileError> openStaging(const QString &staging, const QString &destination, qint64 size, bool fresh, int &out)
{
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

QString DownloadManager::stagingPath(const Download *download) const
{
    // In the temporary folder, which is usually on the destination's filesystem: the final
    // rename is then instant, and a failed download leaves nothing beside the destination.
    return temporaryDirectory() + QLatin1Char('/') + download->idText() + QStringLiteral(".assembling");
}

void DownloadManager::handleChunkCompletion(Download *download, int chunkIndex, const QString &location)
{
    Log::line(QStringLiteral("✅ Chunk %1 completed").arg(chunkIndex));
    if (chunkIndex < 0 || chunkIndex >= download->chunkCount())
        return;
    download->setChunkComplete(chunkIndex, true);
    const QString chunkFile = chunkFilePath(download, chunkIndex);
    if (auto error = moveFileIntoPlace(location, chunkFile)) {
        Log::line(QStringLiteral("❌ Error saving chunk: %1").arg(error->description()));
        failDownload(download, error->localizedDescription());
        return;
    }
    if (download->allChunksComplete()) {
        Log::line(QStringLiteral("🎉 All chunks complete, combining..."));
        combineChunks(download);
        return;
    }
    // A failed download lacks ranges: it is never joined, not even in part.
    if (download->status() != DownloadStatus::failed)
        if (auto error = placeChunks(download, {chunkIndex}))
            failJoin(download, *error);
}

std::optional<FileError> DownloadManager::placeChunks(const Download *download, const QList<int> &indices)
{
    if (indices.isEmpty())
        return std::nullopt;
    const QList<DownloadChunk> chunks = download->chunks();
    bool fresh = false;
    {
        QMutexLocker lock(&m_lock);
        fresh = m_placedChunks.value(download->id()).isEmpty();
    }
    int out = -1;
    if (auto error = openStaging(stagingPath(download), download->destinationPath(),
                                 chunks.isEmpty() ? 0 : chunks.last().endByte + 1, fresh, out))
        return error;

    // A few copies side by side; each chunk file is removed once it is in.
    std::mutex mutex;
    std::optional<FileError> error;
    std::atomic<int> next{0};
    auto work = [&] {
        for (int position = next++; position < indices.size(); position = next++) {
            {
                std::lock_guard lock(mutex);
                if (error)
                    return;
            }
            const int index = indices[position];
            const QString chunkFile = chunkFilePath(download, index);
            auto failure = copyFileInto(out, chunks[index].startByte, chunkFile, chunks[index].length());
            std::lock_guard lock(mutex);
            if (failure) {
                if (failure->operation == QLatin1String("write"))
                    failure->path = download->destinationPath();  // the file that could not be written is the result
                if (!error)
                    error = failure;
                return;
            }
            QFile::remove(chunkFile);
            QMutexLocker tables(&m_lock);
            m_placedChunks[download->id()].insert(index);
        }
    };
    const int helpers = std::clamp(int(std::thread::hardware_concurrency()), 1, kJoinThreads) - 1;
    std::vector<std::thread> threads;
    for (int i = 0; i < std::min<int>(helpers, int(indices.size()) - 1); ++i)
        threads.emplace_back(work);
    work();
    for (auto &thread : threads)
        thread.join();
    if (::close(out) != 0 && !error)
        error = FileError{errno, download->destinationPath(), QStringLiteral("write")};
    return error;
}

void DownloadManager::combineChunks(Download *download)
{
    // A failed download lacks ranges: it is never joined.
    if (download->status() == DownloadStatus::failed)
        return;
    const QList<DownloadChunk> chunks = download->chunks();
    QSet<int> placed;
    {
        QMutexLocker lock(&m_lock);
        placed = m_placedChunks.value(download->id());
    }
    QList<int> remaining;
    for (int index = 0; index < chunks.size(); ++index)
        if (!placed.contains(index))
            remaining.append(index);
    std::optional<FileError> error = placeChunks(download, remaining);
    if (!error)
        error = moveFileIntoPlace(stagingPath(download), download->destinationPath());
    if (error) {
        failJoin(download, *error);
        return;
    }
    {
        QMutexLocker lock(&m_lock);
        m_placedChunks.remove(download->id());
    }
    finishCompletion(download, download->destinationPath(), true);
}

void DownloadManager::failJoin(Download *download, const FileError &error)
{
    QFile::remove(stagingPath(download));
    // Ranges whose files went into the lost result are fetched again by a retry.
    QSet<int> placed;
    {
        QMutexLocker lock(&m_lock);
        placed = m_placedChunks.take(download->id());
    }
    for (int index : placed) {
        download->setChunkComplete(index, false);
        download->setChunkDownloadedBytes(index, 0);
    }
    download->setDownloadedBytes(download->chunkBytesTotal());
    Log::line(QStringLiteral("❌ Error combining chunks: %1").arg(error.description()));
    failDownload(download, error.localizedDescription());
    stopChunkTasks(download->id(), false);
}

void DownloadManager::discardJoin(const Download *download)
{
    // On the delegate thread, after any placement under way.
    m_session->postToDelegateQueue([this, id = download->id(), staging = stagingPath(download)] {
        QFile::remove(staging);
        QMutexLocker lock(&m_lock);
        m_placedChunks.remove(id);
    });
}
