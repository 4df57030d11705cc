// The multi loop: one I/O thread runs every transfer; commands from other threads reach it through post().
#include "TransferSessionCore.h"

#include "BodyWriter.h"
#include "TlsTrust.h"
#include "TransferErrorMapping.h"

#include <QFile>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <utility>
#include <pthread.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {
QString defaultTemporaryDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/tmp");
}
}  // namespace

TransferSessionCore::TransferSessionCore(const SessionConfiguration &configuration) : config(configuration)
{
    if (config.temporaryDirectory.isEmpty())
        config.temporaryDirectory = defaultTemporaryDirectory();
    takeTrustFromEnvironment(config);
    openSocketWait();
    multi = makeMulti();
    ioThread = std::thread([this] { runLoop(); });
}

CURLM *TransferSessionCore::makeMulti()
{
    CURLM *made = curl_multi_init();
    curl_multi_setopt(made, CURLMOPT_MAX_HOST_CONNECTIONS, long(config.httpMaximumConnectionsPerHost));
    curl_multi_setopt(made, CURLMOPT_PIPELINING, long(CURLPIPE_NOTHING));
    curl_multi_setopt(made, CURLMOPT_MAXCONNECTS, long(config.httpMaximumConnectionsPerHost * 2));
    watchSockets(made);
    return made;
}

TransferSessionCore::~TransferSessionCore()
{
    shutdown();
    destroyAll();
    curl_multi_cleanup(multi);
    closeSocketWait();
}

void TransferSessionCore::shutdown()
{
    if (ioThread.joinable()) {
        post([this] { stopping = true; });
        ioThread.join();
    }
}

void TransferSessionCore::post(std::function<void()> command)
{
    bool first;
    {
        std::lock_guard lock(commandMutex);
        first = commands.empty();
        commands.push_back(std::move(command));
    }
    // The loop takes every command queued when it goes round: one ring is enough.
    if (first)
        wake();
}

std::shared_ptr<TransferTask> TransferSessionCore::makeTask(const TransferRequest &request, const TransferTaskOptions &options)
{
    TransferTaskOptions effective = options;
    if (effective.partialPath.isEmpty())
        effective.partialPath = config.temporaryDirectory + QLatin1Char('/') +
                                QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".part");
    return std::shared_ptr<TransferTask>(new TransferTask(weak_from_this(), nextIdentifier++, request, effective));
}

void TransferSessionCore::start(const std::shared_ptr<TransferTask> &task)
{
    if (task->m_state == TransferTask::State::completed || task->m_state == TransferTask::State::running)
        return;
    if (task->m_invalidResumeData) {
        setState(task, TransferTask::State::running);
        complete(task, nullptr, makeError(TransferError::unknown, QStringLiteral("The resume data could not be read.")));
        return;
    }
    TransferJob *job = jobFor(task.get());
    if (!job) {
        auto owned = std::make_unique<TransferJob>();
        job = owned.get();
        job->core = this;
        job->task = task;
        job->request = task->m_request;
        job->partialPath = task->m_options.partialPath;
        // A file written in place at a range is as long as the whole resource: its owner says
        // what it holds. A whole body keeps no more than the file holds.
        const bool atRange = task->m_options.writeInPlace && task->m_options.requireRange;
        const qint64 existing = atRange ? task->m_options.keepBytes : fileSize(job->partialPath);
        job->keep = std::max<qint64>(0, std::min(task->m_options.keepBytes, existing));
        job->easy = curl_easy_init();
        jobs.emplace(job->easy, std::move(owned));
        byTask.emplace(task.get(), job);
    } else {
        // Restart after a suspension: the body goes on from what is in the file.
        job->keep = job->total();
    }
    job->received = 0;
    setState(task, TransferTask::State::running);
    launch(job);
}

void TransferSessionCore::startDataRequest(const TransferRequest &request, QObject *context,
                                           TransferSession::DataCompletion completion)
{
    auto owned = std::make_unique<TransferJob>();
    TransferJob *job = owned.get();
    job->core = this;
    job->headersOnly = true;
    job->request = request;
    job->dataCompletion = std::move(completion);
    job->dataContext = context;
    job->easy = curl_easy_init();
    jobs.emplace(job->easy, std::move(owned));
    launch(job);
}

void TransferSessionCore::suspend(const std::shared_ptr<TransferTask> &task)
{
    TransferJob *job = jobFor(task.get());
    if (!job || task->m_state != TransferTask::State::running)
        return;
    detach(job);
    closeFile(job);
    setState(task, TransferTask::State::suspended);
}

void TransferSessionCore::cancel(const std::shared_ptr<TransferTask> &task,
                                 std::function<void(const QByteArray &)> resumeHandler, bool keepPartial,
                                 bool closeConnection)
{
    // After the end (the job is gone, the last event posted) a cancel finds nothing to stop.
    if (task->m_state == TransferTask::State::completed)
        return;
    TransferJob *job = jobFor(task.get());
    QByteArray resumeData;
    if (job) {
        // Read when the handle leaves the multi handle: the socket goes with it.
        if (closeConnection)
            curl_easy_setopt(job->easy, CURLOPT_FORBID_REUSE, 1L);
        detach(job);
        closeFile(job);
        if (resumeHandler)
            resumeData = makeResumeData(job);
    } else if (resumeHandler) {
        resumeData = resumeDataOfUnstartedTask(*task);
    }
    // Without resume data nothing will come back for the partial body.
    const bool keepFile = resumeHandler ? !resumeData.isEmpty() : keepPartial;
    if (resumeHandler)
        addEvent(task, TransferResumeData{resumeData, std::move(resumeHandler)});
    complete(task, job, makeError(TransferError::cancelled, QStringLiteral("cancelled")), keepFile);
}

void TransferSessionCore::lowerRangeEnd(const std::shared_ptr<TransferTask> &task, qint64 end, qint64 leastLeft,
                                        std::function<void(qint64)> done)
{
    const TransferTaskOptions &options = task->m_options;
    TransferJob *job = jobFor(task.get());
    const qint64 written = options.rangeBase + (job ? job->total() : options.keepBytes);
    const qint64 current = task->m_rangeEnd;
    // What is written stays with the task, so the end never falls below it.
    const qint64 newEnd = std::max(end, written - 1);
    const bool accepted = task->m_state != TransferTask::State::completed && current >= 0 &&
                          current - newEnd >= std::max<qint64>(1, leastLeft);
    if (accepted)
        task->m_rangeEnd = newEnd;
    // The answer comes before the task's last events.
    if (done)
        addEvent(task, TransferRangeEnd{accepted ? newEnd : qint64(-1), std::move(done)});
    // Everything it keeps is written: it ends now, not at its next bytes (which may be long in coming).
    if (accepted && job && job->inMulti && job->decided && newEnd + 1 == written) {
        job->reachedRangeEnd = true;
        onDone(job, CURLE_OK);
    }
}

TransferJob *TransferSessionCore::jobFor(TransferTask *task)
{
    auto found = byTask.find(task);
    return found == byTask.end() ? nullptr : found->second;
}

void TransferSessionCore::runLoop()
{
    pthread_setname_np(pthread_self(), "transfer-io");
    while (!stopping) {
        std::vector<std::function<void()>> pending;
        {
            std::lock_guard lock(commandMutex);
            pending.swap(commands);
        }
        for (auto &command : pending)
            command();
        if (stopping)
            break;
        driveSockets();
        int queued = 0;
        while (CURLMsg *message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE)
                continue;
            auto found = jobs.find(message->easy_handle);
            if (found != jobs.end())
                onDone(found->second.get(), message->data.result);
        }
        refillReceiveBudget();
        // The round's full buffers (and those held long enough) go to the disk thread at once.
        const qint64 nowMs = steadyNowMs();
        bodyWrites.sendRound(nowMs);
        sendEvents();
        releaseWhenIdle();
        int timeoutMs = pollTimeoutMs();
        if (const qint64 due = bodyWrites.msUntilDue(nowMs); due >= 0)
            timeoutMs = int(std::min<qint64>(timeoutMs, due));
        waitForSockets(timeoutMs);
    }
    // What the last round's commands brought still reaches the contexts.
    sendEvents();
}

void TransferSessionCore::releaseWhenIdle()
{
    const qint64 nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now().time_since_epoch()).count();
    if (activeCount > 0) {
        idleSinceMs = -1;
        idleReleased = false;
        return;
    }
    if (idleReleased)
        return;
    if (idleSinceMs < 0)
        idleSinceMs = nowMs;
    if (nowMs - idleSinceMs < qint64(config.idleReleaseSeconds * 1000))
        return;
    idleReleased = true;
    // No handle is in the multi handle, so a new one loses only the connections it kept open.
    CURLM *old = std::exchange(multi, makeMulti());
    curl_multi_cleanup(old);
    curlTimerAtMs = -1;
    bodyWrites.releaseIdleBuffers();
#ifdef __GLIBC__
    // What the burst's buffers left in the allocator's free lists goes back to the system.
    ::malloc_trim(0);
#endif
}

void TransferSessionCore::detach(TransferJob *job)
{
    if (!job->inMulti)
        return;
    curl_multi_remove_handle(multi, job->easy);
    job->inMulti = false;
    --activeCount;
    if (job->receivePaused) {
        job->receivePaused = false;
        heldBack.erase(std::remove(heldBack.begin(), heldBack.end(), job), heldBack.end());
    }
}

// A transfer left the multi handle: follow its redirect, or settle how it ended.
void TransferSessionCore::onDone(TransferJob *job, CURLcode result)
{
    detach(job);
    if (job->redirectPending && result == CURLE_OK) {
        followRedirect(job);
        return;
    }
    if (job->headersOnly) {
        if (job->accepted && (result == CURLE_OK || job->stoppedAfterHeaders)) {
            TransferResponse answer = *job->accepted;
            answer.body = std::move(job->dataBody);
            finishData(job, answer, std::nullopt);
        }
        else
            finishData(job, std::nullopt, errorFromCurl(result, job->errorBuffer, job->request.url.host()));
        return;
    }
    // The body's last writes may still wait for the disk, and one of them may fail.
    settleWrites(job);
    if (job->writeErrno) {
        finishWithError(job, fileWriteError(job->writeErrno, job->partialPath));
        return;
    }
    if (job->reachedRangeEnd) {
        finishSuccess(job);
        return;
    }
    if (job->abortError) {
        finishWithError(job, *job->abortError);
        return;
    }
    if (result != CURLE_OK) {
        // The idle limit ran out after the request went out: the server stopped sending (or
        // never answered), which is not a connection that could not be made.
        long sent = 0;
        if (result == CURLE_OPERATION_TIMEDOUT && curl_easy_getinfo(job->easy, CURLINFO_REQUEST_SIZE, &sent) == CURLE_OK && sent > 0) {
            finishWithError(job, makeError(TransferError::stalled, QStringLiteral("The server stopped sending.")));
            return;
        }
        finishWithError(job, errorFromCurl(result, job->errorBuffer, job->request.url.host()));
        return;
    }
    if (!job->decided) {
        finishWithError(job, makeError(TransferError::badServerResponse, QStringLiteral("The server sent no answer.")));
        return;
    }
    const TransferTaskOptions &options = job->task->m_options;
    const qint64 rangeEnd = job->task->rangeEnd();
    if (rangeEnd >= 0 && !job->alreadyComplete && job->sentRange) {
        const qint64 wanted = rangeEnd - (options.rangeBase + job->keep) + 1;
        if (job->received != wanted) {
            finishWithError(job, makeError(TransferError::networkConnectionLost,
                                           QStringLiteral("The network connection was lost.")));
            return;
        }
    }
    finishSuccess(job);
}

void TransferSessionCore::destroyJob(TransferJob *job, bool removeFile)
{
    detach(job);
    closeFile(job);
    if (removeFile && !job->partialPath.isEmpty() && !(job->task && job->task->m_options.writeInPlace))
        ::unlink(QFile::encodeName(job->partialPath).constData());
    if (job->headerList)
        curl_slist_free_all(job->headerList);
    job->headerList = nullptr;
    CURL *easy = job->easy;
    if (job->task)
        byTask.erase(job->task.get());
    curl_easy_cleanup(easy);
    jobs.erase(easy);  // deletes the job
}

void TransferSessionCore::destroyAll()
{
    std::vector<TransferJob *> all;
    for (auto &entry : jobs)
        all.push_back(entry.second.get());
    for (TransferJob *job : all)
        destroyJob(job, !job->task || !job->task->m_options.keepPartialFile);
}
