/*
 * Passes transfer events on to a job held only by weak pointer, so pending events do not keep it
 * alive. Each handler locks the pointer for the length of the call and drops the event if the job
 * is gone; withJob() can run a substitute instead.
 */
#include "JobEvents.h"

#include "DownloadJob.h"
#include "transfer/TransferTask.h"

JobEvents::JobEvents(std::weak_ptr<DownloadJob> job) : m_job(std::move(job)) {}

void JobEvents::withJob(const std::weak_ptr<DownloadJob> &job, const std::function<void(DownloadJob &)> &work,
                        const std::function<void()> &orphaned)
{
    if (auto owner = job.lock())
        work(*owner);
    else if (orphaned)
        orphaned();
}

void JobEvents::toMainThread(const std::weak_ptr<DownloadJob> &job, QObject *mainThread,
                             std::function<void(DownloadJob &)> work, std::function<void()> orphaned)
{
    // The job is looked up when the queued call runs, not when it is posted, so one that ends in
    // between gets `orphaned`.
    QMetaObject::invokeMethod(
        mainThread, [job, work = std::move(work), orphaned = std::move(orphaned)] { withJob(job, work, orphaned); },
        Qt::QueuedConnection);
}

void JobEvents::didWriteData(TransferTask &task, qint64, qint64 totalBytesWritten, qint64 totalBytesExpectedToWrite)
{
    auto job = m_job.lock();
    if (!job)
        return;
    const auto response = task.response();
    // Before there is a response the validator is passed as empty.
    job->taskWrote(task, totalBytesWritten, totalBytesExpectedToWrite, response ? response->validator() : QByteArray());
}

void JobEvents::didFinishDownloadingTo(TransferTask &task, const QString &location)
{
    // Every body of a job is written in place: it stays where the job keeps it.
    withJob(m_job, [&](DownloadJob &job) { job.taskFinished(task, location); });
}

void JobEvents::didCompleteWithError(TransferTask &task, const std::optional<TransferError> &error)
{
    // Only failures are passed on from here.
    if (!error)
        return;
    withJob(m_job, [&](DownloadJob &job) { job.taskCompleted(task, *error); });
}
