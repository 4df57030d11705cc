// Finished chunk bodies kept as chunk files, and joined in order into the destination.
#include "DownloadManager.h"

#include "FileOperations.h"
#include "Log.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <vector>
#include <unistd.h>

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
    }
}

// Each chunk file goes to its own offset of the result; a few copies run side by side,
// and each chunk file is removed once it is in.
std::optional<FileError> DownloadManager::copyChunks(const Download *download, const QList<DownloadChunk> &chunks, int out,
                                                     const QString &destination, QList<int> &consumed) const
{
    std::mutex mutex;
    std::optional<FileError> error;
    std::atomic<int> next{0};
    auto work = [&] {
        for (int index = next++; index < chunks.size(); index = next++) {
            {
                std::lock_guard lock(mutex);
                if (error)
                    return;
            }
            const QString chunkFile = chunkFilePath(download, index);
            auto failure = copyFileInto(out, chunks[index].startByte, chunkFile, chunks[index].length());
            std::lock_guard lock(mutex);
            if (failure) {
                if (failure->operation == QLatin1String("write"))
                    failure->path = destination;  // the file that could not be written is the result
                if (!error)
                    error = failure;
                return;
            }
            QFile::remove(chunkFile);
            consumed.append(index);
        }
    };
    const int helpers = std::clamp(int(std::thread::hardware_concurrency()), 1, kJoinThreads) - 1;
    std::vector<std::thread> threads;
    for (int i = 0; i < std::min<int>(helpers, int(chunks.size()) - 1); ++i)
        threads.emplace_back(work);
    work();
    for (auto &thread : threads)
        thread.join();
    return error;
}

void DownloadManager::combineChunks(Download *download)
{
    // A failed download lacks ranges: it is never joined.
    if (download->status() == DownloadStatus::failed)
        return;
    const QString destination = download->destinationPath();
    const QString staging = siblingTemporaryPath(destination, download->idText().left(8));
    const QList<DownloadChunk> chunks = download->chunks();

    std::optional<FileError> error;
    QList<int> consumed;
    const int out = ::open(QFile::encodeName(staging).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        error = FileError{errno, staging, QStringLiteral("create")};
    } else {
        error = reserveSpace(out, chunks.isEmpty() ? 0 : chunks.last().endByte + 1, destination);
        if (!error)
            error = copyChunks(download, chunks, out, destination, consumed);
        if (::close(out) != 0 && !error)
            error = FileError{errno, destination, QStringLiteral("write")};
    }
    if (!error)
        error = moveFileIntoPlace(staging, destination);

    if (error) {
        QFile::remove(staging);
        // Ranges whose files went into the lost join are fetched again by a retry.
        for (int index : consumed) {
            download->setChunkComplete(index, false);
            download->setChunkDownloadedBytes(index, 0);
        }
        download->setDownloadedBytes(download->chunkBytesTotal());
        Log::line(QStringLiteral("❌ Error combining chunks: %1").arg(error->description()));
        failDownload(download, error->localizedDescription());
        {
            QMutexLocker lock(&m_lock);
            m_chunkTasks.remove(download->id());
        }
        return;
    }
    finishCompletion(download, destination, true);
}
