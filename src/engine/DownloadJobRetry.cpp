// A job's retries: a transient failure of one transfer (the single one, or one chunk) waits
// 1, 2, 4, 8, 16 s and tries that transfer again from its bytes, while the other chunks go on.
#include "DownloadJob.h"

#include "RetryPolicy.h"

EngineSettings DownloadJob::currentSettings() const
{
    return m_environment.settings ? m_environment.settings() : EngineSettings::defaults();
}

bool DownloadJob::scheduleRetry(int transfer, const TransferError &error)
{
    if (!isTransientFailure(error) || !currentSettings().autoRetryFailed)
        return false;
    RetryEpisode &episode = m_retries[transfer];
    if (episode.attempts >= kMaxRetryAttempts)
        return false;
    ++episode.attempts;
    const qint64 have = transfer < 0 ? m_record->downloadedBytes()
                                     : (transfer < m_record->chunkCount() ? m_record->chunks()[transfer].downloadedBytes : 0);
    episode.bytesAtFailure = have;
    const int seconds = retryDelaySeconds(episode.attempts, error.retryAfterSeconds);
    report({.kind = EngineEvent::retrying, .message = error.localizedDescription, .chunk = transfer, .seconds = seconds,
            .attempt = episode.attempts});
    m_waitingRetry.insert(transfer);
    retryTick(transfer, m_retryGeneration, seconds);
    return true;
}

void DownloadJob::retryTick(int transfer, quint64 generation, int secondsLeft)
{
    if (generation != m_retryGeneration || !m_waitingRetry.contains(transfer) ||
        m_record->status() != DownloadStatus::downloading)
        return;
    if (secondsLeft <= 0) {
        m_waitingRetry.remove(transfer);
        if (m_waitingRetry.isEmpty())
            m_record->setRetryMessage({});
        // A resume meanwhile may have started the transfer already.
        if (transfer < 0 && !m_singleTask) {
            startSingle();
        } else if (transfer >= 0 && m_chunkTasks && !m_chunkTasks->contains(transfer) &&
                   transfer < m_record->chunkCount() && !m_record->chunks().at(transfer).isComplete) {
            // The range goes on from its bytes in the partial file on the connection it kept;
            // when that went to another range meanwhile, it waits for the next free one.
            if (busyConnections() < m_connections)
                startChunkTask(transfer);
        }
        return;
    }
    m_record->setRetryMessage(retryingText(secondsLeft, m_retries.value(transfer).attempts));
    const RetryScheduler schedule = m_environment.retryScheduler ? m_environment.retryScheduler : timerRetryScheduler();
    schedule(m_environment.mainThread, 1000, [job = weak_from_this(), transfer, generation, secondsLeft] {
        if (auto owner = job.lock())
            owner->retryTick(transfer, generation, secondsLeft - 1);
    });
}

void DownloadJob::noteProgress(int transfer, qint64 totalBytesWritten)
{
    const auto found = m_retries.constFind(transfer);
    if (found != m_retries.cend() && totalBytesWritten > found->bytesAtFailure)
        m_retries.erase(found);
}

void DownloadJob::dropPendingRetries()
{
    ++m_retryGeneration;
    m_waitingRetry.clear();
    m_record->setRetryMessage({});
}
