// The transfer session: download tasks and one-shot requests over libcurl's multi interface.
// One I/O thread runs every transfer and writes bodies straight to their partial files;
// the delegate hears of them on one serial delegate thread.
#pragma once

#include "SessionConfiguration.h"
#include "TransferDelegate.h"
#include "TransferError.h"
#include "TransferRequest.h"
#include "TransferResponse.h"
#include "TransferTask.h"

#include <QObject>
#include <functional>
#include <memory>
#include <optional>

class TransferSessionCore;

class TransferSession {
public:
    // `delegate` may be null for a session used only for one-shot requests.
    TransferSession(const SessionConfiguration &configuration, TransferDelegate *delegate);
    ~TransferSession();  // cancels every task and stops both threads

    const SessionConfiguration &configuration() const;
    QString temporaryDirectory() const;

    // A task that does nothing until resume().
    std::shared_ptr<TransferTask> downloadTask(const TransferRequest &request, const TransferTaskOptions &options = {});
    // A task that goes on from a resume data block; an unreadable block fails when resumed.
    std::shared_ptr<TransferTask> downloadTask(const QByteArray &resumeData, const TransferTaskOptions &options = {});

    // Sends the request and reads only the answer's headers; `completion` runs on `context`'s thread.
    using DataCompletion = std::function<void(const std::optional<TransferResponse> &, const std::optional<TransferError> &)>;
    void dataRequest(const TransferRequest &request, QObject *context, DataCompletion completion);

    // Runs `work` on the delegate thread after every event queued so far.
    void postToDelegateQueue(std::function<void()> work);
    // Waits until the delegate thread has handled every event queued so far.
    void drainDelegateQueue();
    bool isDelegateThread() const;
    int activeTransferCount() const;

    // One receive limit for every transfer of the session together, in bytes per second,
    // shared evenly among the running transfers and applied to them at once; 0: none.
    void setReceiveLimit(qint64 bytesPerSecond);

private:
    std::shared_ptr<TransferSessionCore> m_core;
};
