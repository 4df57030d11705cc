// Finished chunk bodies kept as chunk files, and joined in order into the destination.
#include "DownloadManager.h"

#include "FileOperations.h"
#include "Log.h"

#include <QFile>

#include <fcntl.h>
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
        for (int index = 0; index < chunks.size() && !error; ++index) {
            const QString chunkFile = chunkFilePath(download, index);
            error = appendFile(out, chunkFile, chunks[index].length());
            if (error && error->operation == QLatin1String("write"))
                error->path = destination;  // the file that could not be written is the result
            if (!error) {
                QFile::remove(chunkFile);
                consumed.append(index);
            }
        }
        if (::close(out) != 0 && !error)
            error = FileError{errno, staging, QStringLiteral("write")};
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
