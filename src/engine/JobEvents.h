// The delegate of a job's transfer tasks. It is called on the transfer layer's event thread and
// touches no job state and no file: it hands each event to the main thread, where the job handles it.
#pragma once

#include "transfer/TransferDelegate.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class DownloadJob;

class JobEvents : public TransferDelegate {
public:
    JobEvents(std::weak_ptr<DownloadJob> job, QObject *mainThread);

    void didWriteData(TransferTask &task, qint64 bytesWritten, qint64 totalBytesWritten,
                      qint64 totalBytesExpectedToWrite) override;
    void didFinishDownloadingTo(TransferTask &task, const QString &location) override;
    void didCompleteWithError(TransferTask &task, const std::optional<TransferError> &error) override;

    // Runs `work` on the main thread with the job, if it still lives then; else `orphaned`.
    static void toMainThread(const std::weak_ptr<DownloadJob> &job, QObject *mainThread,
                             std::function<void(DownloadJob &)> work, std::function<void()> orphaned = {});

private:
    const std::weak_ptr<DownloadJob> m_job;
    QObject *const m_mainThread;
};
