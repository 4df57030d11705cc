// A job's answers to its transfer events: progress, finished bodies, the move into place, the
// switch to one connection, failure and completion.
#include "DownloadJob.h"
#include "ExpiredLink.h"

#include "FileOperations.h"
#include "PartialFile.h"
#include "RetryPolicy.h"
#include "ServerTime.h"
#include "transfer/TransferTask.h"

#include <QFile>

std::optional<int> DownloadJob::chunkIndexOf(const TransferTask &task) const
{
    if (m_chunkTasks)
        for (auto it = m_chunkTasks->cbegin(); it != m_chunkTasks->cend(); ++it)
            if (it.value().get() == &task)
                return it.key();
    return std::nullopt;
}

bool DownloadJob::isCurrent(const TransferTask &task) const
{
    return m_singleTask.get() == &task || chunkIndexOf(task).has_value();
}

void DownloadJob::taskWrote(const TransferTask &task, qint64 totalBytesWritten, qint64 totalBytesExpected,
                            const QByteArray &validator)
{
    Download *download = m_record.get();
    if (const auto index = chunkIndexOf(task)) {
        if (m_chunkValidator.isEmpty() && !validator.isEmpty())
            holdVersion(validator);
        if (*index < download->chunkCount())
            download->setChunkDownloadedBytes(*index, totalBytesWritten);
        noteProgress(*index, totalBytesWritten);
        download->setDownloadedBytes(download->chunkBytesTotal());
        recordChange(JobChange::progress);
    } else if (m_singleTask.get() == &task) {
        // A whole body is the version it names (perhaps none); a range goes on with the one held.
        const auto response = task.response();
        if (response && response->statusCode == 200)
            holdVersion(validator);
        else if (!validator.isEmpty())
            keepValidator(validator);
        download->setDownloadedBytes(totalBytesWritten);
        noteProgress(-1, totalBytesWritten);
        recordChange(JobChange::progress);
        if (totalBytesExpected > 0 && (download->filesize() != totalBytesExpected || !download->sizeKnown())) {
            download->setFilesize(totalBytesExpected);
            download->setSizeKnown(true);
            recordChange(JobChange::size);
        }
    } else {
        return;
    }
    if (!m_serverTime.isValid())
        if (const auto response = task.response())
            m_serverTime = parseHttpDate(response->value("Last-Modified"));
    m_speed.sample();
}

void DownloadJob::taskFinished(const TransferTask &task, const QString &)
{
    // A task that was replaced or stopped on purpose wrote into the file its successor goes on in.
    const auto index = chunkIndexOf(task);
    if (!index && m_singleTask.get() != &task)
        return;
    if (index) {
        chunkFinished(*index, m_partialPath);
        return;
    }
    publishSingleBody();
}

void DownloadJob::publishSingleBody()
{
    // The body is in the partial file, where it was written: it moves once, into its final name.
    postFileStep(FileStep::Kind::publish, [destination = m_record->destinationPath(), partial = m_partialPath,
                                           identity = m_partialIdentity]() -> MainThreadStep {
        const auto error = publishFile(partial, destination, identity);
        return [error, destination](DownloadJob &job) {
            if (error) {
                // Not placed: the bytes stay in the partial file, where a retry finds them.
                job.report({.kind = EngineEvent::moveFailed, .message = error->description()});
                job.fail(error->localizedDescription());
                return;
            }
            job.m_singleTask.reset();
            job.complete(destination);
        };
    });
}

void DownloadJob::chunkFinished(int index, const QString &)
{
    Download *download = m_record.get();
    report({.kind = EngineEvent::chunkCompleted, .chunk = index});
    if (index >= download->chunkCount())
        return;
    download->setChunkComplete(index, true);
    download->setChunkDownloadedBytes(index, download->chunks().at(index).length());
    download->setDownloadedBytes(download->chunkBytesTotal());
    recordChange(JobChange::progress);
    m_freedSpeed = chunkSpeed(index);
    if (m_chunkTasks)
        m_chunkTasks->remove(index);
    if (download->allChunksComplete()) {
        report({.kind = EngineEvent::allChunksComplete});
        combine();
        return;
    }
    // Its connection is free: it takes over part of what is left.
    if (download->status() == DownloadStatus::downloading)
        stealWork();
}

void DownloadJob::combine()
{
    // A failed download lacks ranges: it is never moved into place.
    if (m_record->status() == DownloadStatus::failed)
        return;
    postFileStep(FileStep::Kind::publish, [partial = m_partialPath, destination = m_record->destinationPath(),
                                           identity = m_partialIdentity]() -> MainThreadStep {
        const auto error = publishFile(partial, destination, identity);
        return [error](DownloadJob &job) {
            if (error) {
                job.report({.kind = EngineEvent::combineFailed, .message = error->description()});
                job.fail(error->localizedDescription());
                job.stopChunkTasks(false);
                return;
            }
            job.m_chunkTasks.reset();
            job.complete(job.m_record->destinationPath());
        };
    });
}

void DownloadJob::taskCompleted(const TransferTask &task, const TransferError &error)
{
    Download *download = m_record.get();
    const auto chunkIndex = chunkIndexOf(task);
    const bool current = chunkIndex || m_singleTask.get() == &task;

    if (error.isCancellation()) {
        // Tasks stopped on purpose (by a pause, which said so, by a replacement or with the
        // download) end without a word.
        if (m_pausedTask.get() == &task) {
            m_pausedTask.reset();
            return;
        }
        if (!current || download->status() == DownloadStatus::paused)
            return;
        report({.kind = EngineEvent::cancelledUnexpectedly, .name = download->filename()});
        fail(QStringLiteral("Download cancelled"));
    } else {
        if (!current)
            return;
        // A file that is no longer ours failed the write: the download starts again in a new one.
        if (error.code == TransferError::cannotWriteToFile && !partialFileIntact(m_partialPath, m_partialIdentity) &&
            download->status() == DownloadStatus::downloading) {
            if (chunkIndex)
                m_chunkTasks->remove(*chunkIndex);
            startOverInNewFile();
            return;
        }
        if (error.code == TransferError::resourceChanged) {
            startOver(task);
            return;
        }
        if (error.code == TransferError::rangeIgnored) {
            if (chunkIndex)
                fallBackToSingleConnection();
            else
                restartSingleWithoutRange();
            return;
        }
        if (chunkIndex && retryAtOriginalUrl(*chunkIndex, error))
            return;
        // A later try goes on from the bytes already in.
        if (!chunkIndex && !error.resumeData.isEmpty())
            m_resumeData = error.resumeData;
        if (download->status() == DownloadStatus::downloading && scheduleRetry(chunkIndex.value_or(-1), error)) {
            if (chunkIndex)
                m_chunkTasks->remove(*chunkIndex);
            else
                m_singleTask.reset();
            return;
        }
        // A server that kept sending nothing says so, with the tries it was given.
        const QString message = error.code == TransferError::stalled
                                    ? stoppedSendingText(m_retries.value(chunkIndex.value_or(-1)).attempts + 1)
                                    : error.localizedDescription;
        // A signed link that expired, as like as not: the bytes stay for a new link of the file.
        download->setLinkRefused(refusesExpiredLink(error.httpStatus) && download->downloadedBytes() > 0);
        report({.kind = EngineEvent::taskFailed, .message = message});
        fail(message);
    }
    m_singleTask.reset();
    // One failed chunk fails the download: its other tasks stop, keeping their bytes for a retry.
    if (download->status() != DownloadStatus::paused)
        stopChunkTasks(false);
}

void DownloadJob::fallBackToSingleConnection()
{
    report({.kind = EngineEvent::rangesIgnored, .name = m_record->filename()});
    // What is in from the start of the file stays; the one connection asks for the rest of the
    // same version (a whole body, when the server has no ranges at all, replaces it).
    const qint64 kept = firstMissingByte();
    stopChunkTasks(true);
    m_splitting.clear();
    dropPendingRetries();
    postFileStep(FileStep::Kind::removal, [names = m_names, partial = m_partialPath, identity = m_partialIdentity,
                                           kept]() -> MainThreadStep {
        names.removeAll();
        if (kept <= 0)
            removePartialFiles(partial, identity);
        return [kept](DownloadJob &job) {
            job.m_record->setChunks({});
            job.m_record->setDownloadedBytes(kept);
            job.recordChange(JobChange::plan);
            if (job.m_record->status() == DownloadStatus::downloading)
                job.startSingle();
        };
    });
}

void DownloadJob::restartSingleWithoutRange()
{
    report({.kind = EngineEvent::rangeRefused, .name = m_record->filename()});
    m_singleTask.reset();
    m_resumeData.clear();
    m_record->setDownloadedBytes(0);
    recordChange(JobChange::progress);
    if (m_record->status() == DownloadStatus::downloading)
        startSingle();
}

void DownloadJob::fail(const QString &message)
{
    dropPendingRetries();
    // A retry needs the partial file only for bytes it holds.
    if (m_record->downloadedBytes() <= 0 && m_resumeData.isEmpty()) {
        removePartialFiles(m_partialPath, m_partialIdentity);
        postFileStep(FileStep::Kind::removal, [partial = m_partialPath, identity = m_partialIdentity]() -> MainThreadStep {
            removePartialFiles(partial, identity);
            return {};
        });
    }
    // The message first: whoever sees the failed state also finds why.
    m_record->setErrorMessage(message);
    m_record->setStatus(DownloadStatus::failed);
    m_record->setStalled(false);
    recordChange(JobChange::status);
    if (m_environment.finished)
        m_environment.finished(m_record.get());
}

void DownloadJob::complete(const QString &placedPath)
{
    Download *download = m_record.get();
    download->setStatus(DownloadStatus::completed);
    download->setStalled(false);
    download->setCompletedAt(QDateTime::currentDateTime());
    const qint64 length = fileSizeAt(placedPath);
    if (length >= 0 && length != download->filesize())
        download->setFilesize(length);
    download->setSizeKnown(true);
    if (download->filesize() != download->downloadedBytes())
        download->setDownloadedBytes(download->filesize());
    if (m_serverTime.isValid() && currentSettings().useServerTime)
        setModificationTime(placedPath, m_serverTime);
    report({.kind = EngineEvent::completed, .name = download->filename()});
    releaseTransferState();
    // Recorded with what is forgotten at the end: cookies, headers and validator.
    recordChange(JobChange::status);
    if (m_environment.finished)
        m_environment.finished(download);
}

void DownloadJob::checkReceiving()
{
    constexpr int kQuietChecks = 3;  // seconds without a byte before a download counts as stalled
    Download *download = m_record.get();
    const qint64 bytes = download->downloadedBytes();
    const bool running = download->status() == DownloadStatus::downloading;
    m_quietChecks = running && bytes == m_bytesAtLastCheck ? m_quietChecks + 1 : 0;
    m_bytesAtLastCheck = bytes;
    download->setStalled(running && m_quietChecks >= kQuietChecks);
}
