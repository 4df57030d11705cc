// One transfer as the I/O thread sees it: the easy handle, the partial file and the answer being read.
#pragma once

#include "BodyWriteQueue.h"
#include "ContentRange.h"
#include "EarlyWriteback.h"
#include "TransferSession.h"

#include <QPointer>

#include <curl/curl.h>

#include <memory>
#include <optional>

class TransferSessionCore;

struct TransferJob {
    TransferSessionCore *core = nullptr;
    std::shared_ptr<TransferTask> task;
    bool inMulti = false;
    bool headersOnly = false;  // one-shot request
    TransferSession::DataCompletion dataCompletion;
    QPointer<QObject> dataContext;

    CURL *easy = nullptr;
    curl_slist *headerList = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    int fd = -1;
    QString partialPath;
    TransferRequest request;  // the request as sent now (after redirects)
    int redirects = 0;
    qint64 keep = 0;      // bytes in the partial file before this answer's body
    qint64 received = 0;  // body bytes of this answer taken (queued for the file or in it)
    std::optional<ByteRangeSpec> sentRange;
    QByteArray heldVersion;  // the validator sent in If-Range (empty: none sent)
    qint64 lastReport = 0;
    EarlyWriteback::Window writeback;  // written, not yet handed to the disk
    BodyWriteQueue::Writer writer;     // the body's writes that wait for the disk thread
    bool receivePaused = false;  // held back by the session's receive limit

    // The answer being read.
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    bool decided = false;
    bool redirectPending = false;
    bool discardBody = false;
    QByteArray dataBody;  // what a one-shot request keeps of its body
    bool alreadyComplete = false;
    bool stoppedAfterHeaders = false;
    std::optional<TransferError> abortError;
    int writeErrno = 0;
    bool reachedRangeEnd = false;  // stopped on purpose at a lowered range end
    std::optional<TransferResponse> accepted;

    qint64 total() const { return keep + received; }
};
