#include "JobEvents.h"

#include "DownloadJob.h"
#include "transfer/TransferTask.h"

JobEvents::JobEvents(std::weak_ptr<DownloadJob> job, QObject *mainThread) : m_job(std::move(job)), m_mainThread(mainThread) {}

void JobEvents::toMainThread(const std::weak_ptr<DownloadJob> &job, QObject *mainThread,
                             std::function<void(DownloadJob &)> work, std::function<void()> orphaned)
{
    QMetaObject::invokeMethod(
        mainThread,
        [job, work = std::move(work), orphaned = std::move(orphaned)] {
            if (auto owner = job.lock())
                work(*owner);
            else if (orphaned)
                orphaned();
        },
        Qt::QueuedConnection);
}

void JobEvents::didWriteData(TransferTask &task, qint64, qint64 totalBytesWritten, qint64 totalBytesExpectedToWrite)
{
    const auto response = task.response();
    const QByteArray validator = response ? response->validator() : QByteArray();
    toMainThread(m_job, m_mainThread, [task = task.shared_from_this(), totalBytesWritten, totalBytesExpectedToWrite, validator](DownloadJob &job) {
        job.taskWrote(*task, totalBytesWritten, totalBytesExpectedToWrite, validator);
    });
}

void JobEvents::didFinishDownloadingTo(TransferTask &task, const QString &location)
{
    // Every body of a job is written in place: it stays where the job keeps it.
    toMainThread(m_job, m_mainThread,
                 [task = task.shared_from_this(), location](DownloadJob &job) { job.taskFinished(*task, location); });
}

void JobEvents::didCompleteWithError(TransferTask &task, const std::optional<TransferError> &error)
{
    if (!error)
        return;
    toMainThread(m_job, m_mainThread, [task = task.shared_from_this(), error = *error](DownloadJob &job) {
        job.taskCompleted(*task, error);
    });
}
