// The events of a download task as small values. The I/O thread gathers them during a loop
// round and posts them to each task's event context with one queued call per context; there
// they are handed to the task's delegate (or to the handler the caller gave), in order.
#pragma once

#include "TransferError.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>
#include <variant>

// The body bytes in the file and the expected total (<= 0 when unknown).
struct TransferProgress {
    qint64 totalBytesWritten = 0;
    qint64 totalBytesExpected = -1;
};
// The whole body is in the file at `location`; it is removed once the event is handled unless
// the delegate moved it (a body written in place stays where its owner keeps it).
struct TransferFinished {
    QString location;
};
// The last event of every task; no error on success.
struct TransferCompleted {
    std::optional<TransferError> error;
};
// The block a pause asked for (`TransferTask::cancel(handler)`; empty when there is none).
struct TransferResumeData {
    QByteArray block;
    std::function<void(const QByteArray &)> handler;
};
// The answer to `TransferTask::lowerRangeEnd`: the new end, or -1 when refused.
struct TransferRangeEnd {
    qint64 newEnd = -1;
    std::function<void(qint64)> done;
};

using TransferEvent = std::variant<TransferProgress, TransferFinished, TransferCompleted, TransferResumeData, TransferRangeEnd>;
