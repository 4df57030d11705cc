// A job's retries: a transient failure of one transfer (the single one, or one chunk) waits
// 1, 2, 4, 8, 16 s and tries that transfer again from its bytes, while the other chunks go on.
#include "DownloadJob.h"

#include "RetryPolicy.h"

// Asked anew at each call, so a changed setting counts from the next failure on; with no source of
// settings the defaults apply.
EngineSettings DownloadJob::currentSettings() const
{
    return m_environment.settings ? m_environment.settings() : EngineSettings::defaults();
}

// An empty transfer means the single one. An id whose slot has been removed gives null, so a
// caller must check before it uses the result.
RetryEpisode *DownloadJob::retryEpisode(Transfer transfer)
{
    if (!transfer)
        return &m_singleRetry;
    ChunkScheduler::Slot *slot = m_scheduler.slot(*transfer);
    return slot ? &slot->retry : nullptr;
}

bool DownloadJob::anyRetryWaiting() const
{
    if (m_singleWaitingRetry)
        return true;
    for (const auto &[id, slot] : m_scheduler.allSlots())
        if (slot.waitingRetry)
            return true;
    return false;
}

// True means the transfer now waits and the caller leaves the download running; false means no
// retry is due and the caller goes on to fail it.
bool DownloadJob::scheduleRetry(Transfer transfer, const TransferError &error)
{
    if (!isTransientFailure(error) || !currentSettings().autoRetryFailed)
        return false;
    RetryEpisode *episode = retryEpisode(transfer);
    if (!episode || episode->attempts >= kMaxRetryAttempts)
        return false;
    ++episode->attempts;
    ChunkScheduler::Slot *slot = transfer ? m_scheduler.slot(*transfer) : nullptr;
    const qint64 have = !transfer ? m_record->downloadedBytes()
                                  : (slot->chunk >= 0 ? m_scheduler.chunks().at(slot->chunk).downloadedBytes : 0);
    // The mark noteProgress measures against: with 5000 here, a report of 5000 bytes keeps the
    // count of tries and 5001 clears it.
    episode->bytesAtFailure = have;
    const int seconds = retryDelaySeconds(episode->attempts, error.retryAfterSeconds);
    report({.kind = EngineEvent::retrying, .message = error.localizedDescription, .chunk = slot ? slot->chunk : -1,
            .seconds = seconds, .attempt = episode->attempts});
    if (slot)
        slot->waitingRetry = true;
    else
        m_singleWaitingRetry = true;
    // The first tick runs at once, so the countdown message shows without a second's delay.
    retryTick(transfer, m_retryGeneration, seconds);
    return true;
}

void DownloadJob::retryTick(Transfer transfer, quint64 generation, int secondsLeft)
{
    ChunkScheduler::Slot *slot = transfer ? m_scheduler.slot(*transfer) : nullptr;
    const bool waiting = transfer ? slot && slot->waitingRetry : m_singleWaitingRetry;
    // A scheduled tick is not cancelled, it ends here. The flag alone would not do: a new retry of
    // the same transfer sets it again, and the old countdown would run beside the new one.
    if (generation != m_retryGeneration || !waiting || m_record->status() != DownloadStatus::downloading)
        return;
    if (secondsLeft <= 0) {
        if (slot)
            slot->waitingRetry = false;
        else
            m_singleWaitingRetry = false;
        // The record has one message for all transfers, so it stays while another still waits.
        if (!anyRetryWaiting())
            m_record->setRetryMessage({});
        // A resume meanwhile may have started the transfer already.
        if (!transfer && !m_singleTask) {
            startSingle();
        } else if (slot && !slot->task && slot->chunk >= 0 && !m_scheduler.chunks().at(slot->chunk).isComplete) {
            // The range goes on from its bytes in the partial file on the connection it kept.
            if (!startPiece(slot->id, true) && m_segmented)
                m_scheduler.removeSlot(*transfer);
        }
        return;
    }
    m_record->setRetryMessage(retryingText(secondsLeft, retryEpisode(transfer)->attempts));
    const RetryScheduler schedule = m_environment.retryScheduler ? m_environment.retryScheduler : timerRetryScheduler();
    // One second per step: 2 shows, then 1, then 0 starts the transfer. The weak pointer lets the
    // job go while a tick is pending.
    schedule(m_environment.mainThread, 1000, [job = weak_from_this(), transfer, generation, secondsLeft] {
        if (auto owner = job.lock())
            owner->retryTick(transfer, generation, secondsLeft - 1);
    });
}

void DownloadJob::noteProgress(Transfer transfer, qint64 totalBytesWritten)
{
    RetryEpisode *episode = retryEpisode(transfer);
    // Only bytes beyond the mark end the episode; a connection that merely opens again uses up its
    // tries.
    if (episode && episode->attempts > 0 && totalBytesWritten > episode->bytesAtFailure)
        *episode = {};
}

void DownloadJob::dropPendingRetries()
{
    // Makes every countdown under way stale at once. The counts of tries stay as they are.
    ++m_retryGeneration;
    m_singleWaitingRetry = false;
    for (auto &[id, slot] : m_scheduler.allSlots())
        slot.waitingRetry = false;
    m_record->setRetryMessage({});
}
