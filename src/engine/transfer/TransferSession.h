// The transfer session: download tasks and one-shot requests over libcurl's multi interface.
// One I/O thread runs every transfer and hands bodies to a disk thread that writes them to their
// partial files; each task's delegate hears of it on the thread of the task's event context.
#pragma once

#include "SessionConfiguration.h"
#include "TransferDelegate.h"
#include "TransferError.h"
#include "TransferEvents.h"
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
    explicit TransferSession(const SessionConfiguration &configuration);
    ~TransferSession();  // cancels every task and stops the session's threads

    const SessionConfiguration &configuration() const;
    QString temporaryDirectory() const;

    // A task that does nothing until resume().
    std::shared_ptr<TransferTask> downloadTask(const TransferRequest &request, const TransferTaskOptions &options = {});
    // A task that goes on from a resume data block; an unreadable block fails when resumed.
    std::shared_ptr<TransferTask> downloadTask(const QByteArray &resumeData, const TransferTaskOptions &options = {});

    // Sends the request and reads only the answer's headers; `completion` runs on `context`'s thread.
    using DataCompletion = std::function<void(const std::optional<TransferResponse> &, const std::optional<TransferError> &)>;
    void dataRequest(const TransferRequest &request, QObject *context, DataCompletion completion);

    // One receive limit for every transfer of the session together, in bytes per second,
    // shared evenly among the running transfers and applied to them at once; 0: none.
    void setReceiveLimit(qint64 bytesPerSecond);

private:
    std::shared_ptr<TransferSessionCore> m_core;
};
