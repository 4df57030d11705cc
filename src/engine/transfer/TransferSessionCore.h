// The session's core. post() and makeTask() are called from any thread; the commands, the
// curl callbacks and every private member run on the I/O thread ("transfer-io"), which alone
// owns the jobs and alone changes a task's state. Task events are gathered during a loop round
// and posted at its end straight to each task's event context, one queued call per context.
// The definitions are split by role:
//   TransferLoop.cpp       the multi loop, its thread and the task commands
//   SocketEvents.cpp       the loop's wait: curl's sockets and timer in one epoll set
//   RequestSetup.cpp       the easy handle's options for one request
//   AnswerDecision.cpp     status, Content-Range and validators of an answer
//   BodyWriter.cpp         the partial file and the body written to it
//   BodyWriteQueue.cpp     the body's writes, made on a disk thread of their own
//   EarlyWriteback.cpp     the disk writing of the body started as it comes in
//   RedirectFollowing.cpp  the next request after a redirect
//   TaskResumeData.cpp     the resume data block of a stopped task
//   TaskCompletion.cpp     how a task ends, and the answer of a one-shot request
//   TaskEvents.cpp         the task's state, and its events on their way to the context
//   ReceiveLimit.cpp       the session's receive limit shared among its transfers
#pragma once

#include "TransferEvents.h"
#include "TransferJob.h"
#include "TransferSession.h"

#include <curl/curl.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

class TransferSessionCore : public std::enable_shared_from_this<TransferSessionCore> {
public:
    explicit TransferSessionCore(const SessionConfiguration &configuration);
    ~TransferSessionCore();

    // Stops the I/O thread once the events it gathered are posted.
    void shutdown();
    // Queues a command for the I/O thread and wakes it.
    void post(std::function<void()> command);
    std::shared_ptr<TransferTask> makeTask(const TransferRequest &request, const TransferTaskOptions &options);

    // Commands, run on the I/O thread.
    void start(const std::shared_ptr<TransferTask> &task);
    void startDataRequest(const TransferRequest &request, QObject *context, TransferSession::DataCompletion completion);
    void suspend(const std::shared_ptr<TransferTask> &task);
    // `closeConnection`: its connection is closed, never kept for another transfer.
    void cancel(const std::shared_ptr<TransferTask> &task, std::function<void(const QByteArray &)> resumeHandler,
                bool keepPartial, bool closeConnection = false);
    void lowerRangeEnd(const std::shared_ptr<TransferTask> &task, qint64 end, qint64 leastLeft,
                       std::function<void(qint64)> done);

    void destroyAll();
    void setReceiveLimit(qint64 bytesPerSecond);
    // From the body callback: true when `length` bytes may be taken now; false pauses the transfer.
    bool admitReceived(TransferJob *job, size_t length);

    std::atomic<quint64> nextIdentifier{1};
    SessionConfiguration config;
    EarlyWriteback writeback;
    BodyWriteQueue bodyWrites{writeback};  // after the writeback it hands pages to

private:
    // The loop (TransferLoop.cpp).
    TransferJob *jobFor(TransferTask *task);
    CURLM *makeMulti();  // its sockets and timer watched by the loop
    void runLoop();
    // Once no transfer has run for config.idleReleaseSeconds: a fresh multi handle (the connections
    // the old one kept are closed), body buffers freed, the allocator trimmed.
    void releaseWhenIdle();
    void detach(TransferJob *job);
    void onDone(TransferJob *job, CURLcode result);
    void destroyJob(TransferJob *job, bool removeFile);

    // Request set-up (RequestSetup.cpp).
    void launch(TransferJob *job);
    static void resetAnswer(TransferJob *job);

    // Body writing (BodyWriter.cpp).
    bool openFile(TransferJob *job);
    static void closeFile(TransferJob *job);
    // Waits for the body's queued writes; a write that failed becomes the job's write error.
    static void settleWrites(TransferJob *job);
    static size_t onBody(char *data, size_t size, size_t count, void *userdata);

    // The answer decision (AnswerDecision.cpp).
    static size_t onHeader(char *buffer, size_t size, size_t count, void *userdata);
    static QByteArray headerValue(const TransferJob *job, const QByteArray &name);
    static void decide(TransferJob *job);

    // The wait for sockets and curl's timer (SocketEvents.cpp).
    void openSocketWait();
    void closeSocketWait();
    void wake();  // any thread: the loop goes round
    void watchSockets(CURLM *handle);
    static int onSocket(CURL *easy, curl_socket_t socket, int what, void *userp, void *socketp);
    static int onTimer(CURLM *handle, long timeoutMs, void *userp);
    // Hands curl the sockets found ready and runs its timer when due.
    void driveSockets();
    // Waits at most `longestMs` for a socket, curl's timer or a command.
    void waitForSockets(int longestMs);
    int epollFd = -1;
    int wakeFd = -1;  // eventfd rung by post()
    qint64 curlTimerAtMs = -1;  // steady clock; -1: no timeout pending
    bool waitRanOut = false;
    std::vector<std::pair<curl_socket_t, int>> readySockets;

    // The receive limit (ReceiveLimit.cpp): a bucket of bytes refilled at the limit's rate;
    // transfers that find it empty are paused and taken up again in turn as it refills.
    void refillReceiveBudget();
    int pollTimeoutMs() const;
    qint64 receiveLimit = 0;
    double receiveBudget = 0;
    qint64 budgetRefilledAtNs = 0;
    std::vector<TransferJob *> heldBack;  // paused by the limit, in the order they stopped

    // Redirects (RedirectFollowing.cpp).
    void followRedirect(TransferJob *job);

    // Resume data (TaskResumeData.cpp).
    QByteArray makeResumeData(TransferJob *job);
    static QByteArray resumeDataOfUnstartedTask(const TransferTask &task);

    // Completion (TaskCompletion.cpp).
    void finishAny(TransferJob *job, const TransferError &error);
    void finishSuccess(TransferJob *job);
    void finishWithError(TransferJob *job, TransferError error);
    // Ends a task that has not ended yet (job: its transfer, or null): the partial body is removed
    // unless kept, and the task enters `completed` with `error` as its last event.
    void complete(std::shared_ptr<TransferTask> task, TransferJob *job, const TransferError &error, bool keepFile = false);
    void finishData(TransferJob *job, std::optional<TransferResponse> response, std::optional<TransferError> error);

    // State and events (TaskEvents.cpp).
    // The one setter of a task's state. Nothing leaves `completed`; entering it appends `last`
    // (the final count first) to the task's events. False when the task had already completed.
    bool setState(const std::shared_ptr<TransferTask> &task, TransferTask::State state,
                  std::vector<TransferEvent> last = {});
    // Queues an event for the task's context; it leaves at the end of the loop round.
    void addEvent(const std::shared_ptr<TransferTask> &task, TransferEvent event);
    // The task's latest count, unless one is already on its way.
    void addProgress(const std::shared_ptr<TransferTask> &task);
    // Posts the round's events: one queued call per context, the events in the order they came.
    void sendEvents();
    struct PendingEvent {
        std::shared_ptr<TransferTask> task;
        TransferEvent event;
    };
    std::vector<PendingEvent> outgoing;
    int activeCount = 0;  // transfers in the multi handle

    CURLM *multi = nullptr;  // the I/O thread's
    qint64 idleSinceMs = -1;    // steady clock; -1 while transfers run
    bool idleReleased = true;   // nothing to give back since the last release (or the start)
    std::thread ioThread;
    std::mutex commandMutex;
    std::vector<std::function<void()>> commands;
    bool stopping = false;
    std::unordered_map<CURL *, std::unique_ptr<TransferJob>> jobs;
    std::unordered_map<TransferTask *, TransferJob *> byTask;
};
