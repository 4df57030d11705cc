// The three events of a download task, delivered one at a time on the thread of the task's
// event context (`TransferTaskOptions::eventContext`), in the order they happened.
#pragma once

#include "TransferError.h"

#include <QString>
#include <optional>

class TransferTask;

class TransferDelegate {
public:
    virtual ~TransferDelegate() = default;
    // The running total of body bytes stored and the expected total (<= 0 when unknown);
    // coalesced: a few per second per task, and always the final count.
    virtual void didWriteData(TransferTask &task, qint64 bytesWritten, qint64 totalBytesWritten,
                              qint64 totalBytesExpectedToWrite) = 0;
    // The whole body is in the file at `location`; it is deleted when this returns unless moved.
    virtual void didFinishDownloadingTo(TransferTask &task, const QString &location) = 0;
    // Last event of every task, exactly once; no error on success.
    virtual void didCompleteWithError(TransferTask &task, const std::optional<TransferError> &error) = 0;
};
