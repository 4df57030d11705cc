// The delegate of a job's transfer tasks. The session calls it on the main thread (the tasks'
// event context is the manager), so it hands each event straight to the job, if it still lives.
#pragma once

#include "transfer/TransferDelegate.h"

#include <QObject>
#include <functional>
#include <memory>

class DownloadJob;

class JobEvents : public TransferDelegate {
public:
    explicit JobEvents(std::weak_ptr<DownloadJob> job);

    void didWriteData(TransferTask &task, qint64 bytesWritten, qint64 totalBytesWritten,
                      qint64 totalBytesExpectedToWrite) override;
    void didFinishDownloadingTo(TransferTask &task, const QString &location) override;
    void didCompleteWithError(TransferTask &task, const std::optional<TransferError> &error) override;

    // Runs `work` with the job if it still lives, else `orphaned`; on the caller's thread.
    static void withJob(const std::weak_ptr<DownloadJob> &job, const std::function<void(DownloadJob &)> &work,
                        const std::function<void()> &orphaned = {});
    // The same, queued on `mainThread` (from a thread of file work).
    static void toMainThread(const std::weak_ptr<DownloadJob> &job, QObject *mainThread,
                             std::function<void(DownloadJob &)> work, std::function<void()> orphaned = {});

private:
    const std::weak_ptr<DownloadJob> m_job;
};
