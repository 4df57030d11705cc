// A job's answers to its transfer events: progress, finished bodies, the move into place, the
// switch to one connection, failure and completion.
#include "DownloadJob.h"
#include "ExpiredLink.h"

#include "FileOperations.h"
#include "FileVerification.h"
#include "PartialFile.h"
#include "RetryPolicy.h"
#include "ServerTime.h"
#include "transfer/TransferTask.h"

#include <QFile>

bool DownloadJob::isCurrent(const TransferTask &task) const
{
    return m_singleTask.get() == &task || m_scheduler.slotOfTask(&task) != nullptr;
}

void DownloadJob::taskWrote(const TransferTask &task, qint64 totalBytesWritten, qint64 totalBytesExpected,
                            const QByteArray &validator)
{
    Download *download = m_record.get();
    if (ChunkScheduler::Slot *slot = m_scheduler.slotOfTask(&task); slot && slot->chunk >= 0) {
        if (m_chunkValidator.isEmpty() && !validator.isEmpty())
            holdVersion(validator);
        const int index = slot->chunk;
        const qint64 before = m_scheduler.chunks().at(index).downloadedBytes;
        m_scheduler.setChunkBytes(index, totalBytesWritten);
        const qint64 now = m_scheduler.chunks().at(index).downloadedBytes;
        const qint64 nowMs = SpeedEstimator::steadyNowMs();
        m_scheduler.noteReceived(*slot, now - before, nowMs);
        if (now > before)
            m_lastByteMs = nowMs;
        // Known from the first bytes on, for the stall rule.
        if (const auto response = task.response())
            ChunkScheduler::noteAnswer(*slot, response->answeredAtMs);
        if (index < download->chunkCount())
            download->setChunkDownloadedBytes(index, now);
        noteProgress(slot->id, totalBytesWritten);
        download->setDownloadedBytes(m_scheduler.bytesTotal());
        recordChange(JobChange::progress);
    } else if (m_singleTask.get() == &task) {
        // A whole body is the version it names (perhaps none); a range goes on with the one held.
        const auto response = task.response();
        if (response && response->statusCode == 200)
            holdVersion(validator);
        else if (!validator.isEmpty())
            keepValidator(validator);
        if (totalBytesWritten > download->downloadedBytes()) {
            m_lastByteMs = SpeedEstimator::steadyNowMs();
            m_singleQuiet.lastByteMs = m_lastByteMs;
        }
        if (response && response->answeredAtMs >= m_singleQuiet.askedMs) {
            const qint64 trip = std::max<qint64>(1, response->answeredAtMs - m_singleQuiet.askedMs);
            m_singleQuiet.roundTripMs = m_singleQuiet.roundTripMs < 0 ? trip : std::min(m_singleQuiet.roundTripMs, trip);
        }
        download->setDownloadedBytes(totalBytesWritten);
        noteProgress(std::nullopt, totalBytesWritten);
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
    ChunkScheduler::Slot *slot = m_scheduler.slotOfTask(&task);
    if (!slot && m_singleTask.get() != &task)
        return;
    if (slot) {
        if (const auto response = task.response())
            ChunkScheduler::noteAnswer(*slot, response->answeredAtMs);
        pieceFinished(slot->id);
        return;
    }
    publishSingleBody();
}

void DownloadJob::publishSingleBody()
{
    // The body is in the partial file, where it was written: it is checked and moves once, into its
    // final name.
    postPlacement(
                 [destination = m_record->destinationPath(), partial = m_partialPath, identity = m_partialIdentity,
                  check = FileCheck::of(m_record, m_chunkValidator, reporter())]() -> MainThreadStep {
        const Placement placement = verifyAndPublish(partial, destination, identity, check);
        return [error = placement.error, mismatch = placement.mismatch, destination](DownloadJob &job) {
            if (mismatch) {
                job.rejectFinishedFile(*mismatch);
                return;
            }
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

void DownloadJob::pieceFinished(SlotId id)
{
    ChunkScheduler::Slot *slot = m_scheduler.slot(id);
    const int index = slot->chunk;
    if (!slot->piece || index < 0) {
        m_scheduler.pieceEnded(*slot);
        return;
    }
    // Copies: the plan's list is shared with the record's snapshot until it changes.
    const DownloadChunk before = m_scheduler.chunks().at(index);
    m_scheduler.setChunkBytes(index, slot->piece->last - before.startByte + 1);
    const qint64 bytes = m_scheduler.chunks().at(index).downloadedBytes;
    m_scheduler.noteReceived(*slot, bytes - before.downloadedBytes, SpeedEstimator::steadyNowMs());
    m_scheduler.pieceEnded(*slot);
    slot->replacedInARow = 0;
    if (bytes >= before.length()) {
        chunkFinished(id);
        return;
    }
    m_record->setChunkDownloadedBytes(index, bytes);
    m_record->setDownloadedBytes(m_scheduler.bytesTotal());
    // The next piece goes out on the connection the last one came on; paused, it waits for
    // the resume; over the host's share, the connection goes and the chunk waits for one.
    if (overConnectionBudget()) {
        m_scheduler.removeSlot(id);
        connectionLetGo();
        return;
    }
    if (m_record->status() == DownloadStatus::downloading && !startPiece(id, false) && m_segmented)
        m_scheduler.removeSlot(id);
}

void DownloadJob::chunkFinished(SlotId id)
{
    Download *download = m_record.get();
    ChunkScheduler::Slot *slot = m_scheduler.slot(id);
    const int index = slot->chunk;
    report({.kind = EngineEvent::chunkCompleted, .chunk = index});
    m_scheduler.setChunkComplete(index);
    if (index < download->chunkCount()) {
        download->setChunkComplete(index, true);
        download->setChunkDownloadedBytes(index, m_scheduler.chunks().at(index).length());
    }
    download->setDownloadedBytes(m_scheduler.bytesTotal());
    recordChange(JobChange::progress);
    slot->chunk = -1;
    if (m_scheduler.allComplete()) {
        m_scheduler.clearSlots();
        report({.kind = EngineEvent::allChunksComplete});
        combine();
        return;
    }
    // Its connection is free: it takes over part of what is left, unless it handed its rest on
    // for being slow, or the download is paused.
    if (slot->handingOn || download->status() != DownloadStatus::downloading) {
        m_scheduler.removeSlot(id);
        if (download->status() == DownloadStatus::downloading)
            stealWork();
        return;
    }
    stealWork(id);
}

void DownloadJob::combine()
{
    // A failed download lacks ranges: it is never moved into place.
    if (m_record->status() == DownloadStatus::failed)
        return;
    postPlacement(
                 [partial = m_partialPath, destination = m_record->destinationPath(), identity = m_partialIdentity,
                  check = FileCheck::of(m_record, m_chunkValidator, reporter())]() -> MainThreadStep {
        const Placement placement = verifyAndPublish(partial, destination, identity, check);
        return [error = placement.error, mismatch = placement.mismatch](DownloadJob &job) {
            if (mismatch) {
                job.rejectFinishedFile(*mismatch);
                return;
            }
            if (error) {
                job.report({.kind = EngineEvent::combineFailed, .message = error->description()});
                job.fail(error->localizedDescription());
                job.stopChunkTasks(false);
                return;
            }
            job.stopChunkTasks(false);
            job.complete(job.m_record->destinationPath());
        };
    });
}

void DownloadJob::taskCompleted(const TransferTask &task, const TransferError &error)
{
    Download *download = m_record.get();
    ChunkScheduler::Slot *slot = m_scheduler.slotOfTask(&task);
    const Transfer transfer = slot ? Transfer(slot->id) : std::nullopt;
    const bool current = slot || m_singleTask.get() == &task;

    if (error.isCancellation()) {
        // A stalled connection closed by the job: its range goes out again.
        if (replacementEnded(task))
            return;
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
            if (slot)
                m_scheduler.pieceEnded(*slot);
            startOverInNewFile();
            return;
        }
        if (error.code == TransferError::resourceChanged) {
            startOver(task);
            return;
        }
        if (error.code == TransferError::rangeIgnored) {
            if (slot)
                fallBackToSingleConnection();
            else
                restartSingleWithoutRange();
            return;
        }
        if (slot && retryAtOriginalUrl(slot->id, error))
            return;
        // A later try goes on from the bytes already in.
        if (!slot && !error.resumeData.isEmpty())
            m_resumeData = error.resumeData;
        if (download->status() == DownloadStatus::downloading && scheduleRetry(transfer, error)) {
            if (slot)
                m_scheduler.pieceEnded(*slot);
            else
                m_singleTask.reset();
            return;
        }
        // A server that kept sending nothing says so, with the tries it was given.
        const QString message = error.code == TransferError::stalled
                                    ? stoppedSendingText(retryEpisode(transfer) ? retryEpisode(transfer)->attempts + 1 : 1)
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
    dropPendingRetries();
    postFileStep(FileStep::Kind::removal, [names = m_names, partial = m_partialPath, identity = m_partialIdentity,
                                           kept]() -> MainThreadStep {
        names.removeAll();
        if (kept <= 0)
            removePartialFiles(partial, identity);
        return [kept](DownloadJob &job) {
            job.m_scheduler.setPlan({});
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

void DownloadJob::rejectFinishedFile(const QString &message)
{
    // The file had another sum and is gone: a retry starts over from zero.
    stopChunkTasks(false);
    m_singleTask.reset();
    forgetCountedBytes();
    fail(message);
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
