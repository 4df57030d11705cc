// Completion: the last events of a task on the delegate thread, and the answer of a one-shot
// request on its context's thread.
#include "TransferErrorMapping.h"
#include "TransferSessionCore.h"

#include <QFile>
#include <QMetaObject>

#include <cstdio>
#include <unistd.h>

void TransferSessionCore::finishAny(TransferJob *job, const TransferError &error)
{
    if (job->headersOnly)
        finishData(job, std::nullopt, error);
    else
        finishWithError(job, error);
}

void TransferSessionCore::finishSuccess(TransferJob *job)
{
    closeFile(job);
    std::shared_ptr<TransferTask> task = job->task;
    // The finished body gets a name of its own: a later task may already go on at the partial path.
    // A body written in place stays where its owner keeps it.
    const bool inPlace = task->m_options.writeInPlace;
    QString location = inPlace ? job->partialPath : job->partialPath + QStringLiteral(".%1").arg(task->m_identifier);
    if (!inPlace && ::rename(QFile::encodeName(job->partialPath).constData(), QFile::encodeName(location).constData()) != 0)
        location = job->partialPath;
    task->m_total = job->total();
    destroyJob(job, false);
    postWriteReport(task, false);
    delegateQueue.post([this, task, location, inPlace] {
        task->m_state = TransferTask::State::completed;
        const auto target = delegateFor(*task);
        if (target.get())
            target.get()->didFinishDownloadingTo(*task, location);
        if (!inPlace)
            ::unlink(QFile::encodeName(location).constData());
        if (target.get())
            target.get()->didCompleteWithError(*task, std::nullopt);
    });
}

void TransferSessionCore::finishWithError(TransferJob *job, TransferError error)
{
    closeFile(job);
    if (job->task->m_options.keepPartialFile && !error.isCancellation())
        error.resumeData = makeResumeData(job);
    complete(job->task, job, error, job->task->m_options.keepPartialFile);
}

void TransferSessionCore::complete(std::shared_ptr<TransferTask> task, TransferJob *job, const TransferError &error, bool keepFile)
{
    if (job) {
        closeFile(job);
        destroyJob(job, !keepFile);
    } else if (!keepFile && !task->m_options.writeInPlace) {
        ::unlink(QFile::encodeName(task->m_options.partialPath).constData());
    }
    task->m_state = TransferTask::State::completed;
    postWriteReport(task, false);
    delegateQueue.post([this, task, error] {
        const auto target = delegateFor(*task);
        if (target.get())
            target.get()->didCompleteWithError(*task, error);
    });
}

void TransferSessionCore::finishData(TransferJob *job, std::optional<TransferResponse> response, std::optional<TransferError> error)
{
    auto completion = std::move(job->dataCompletion);
    QPointer<QObject> context = job->dataContext;
    destroyJob(job, false);
    if (!context || !completion)
        return;
    QMetaObject::invokeMethod(
        context.data(), [completion, response, error] { completion(response, error); }, Qt::QueuedConnection);
}

void TransferSessionCore::postWriteReport(const std::shared_ptr<TransferTask> &task, bool clearsPending)
{
    delegateQueue.post([this, task, clearsPending] {
        if (clearsPending)
            task->m_reportPending = false;
        const qint64 total = task->m_total;
        const auto target = delegateFor(*task);
        if (total == task->m_reported || !target.get())
            return;
        const qint64 delta = total - task->m_reported;
        task->m_reported = total;
        target.get()->didWriteData(*task, delta, total, task->m_expected);
    });
}

TransferSessionCore::EventTarget TransferSessionCore::delegateFor(const TransferTask &task) const
{
    const std::weak_ptr<TransferDelegate> &own = task.m_options.delegate;
    const bool hasOwn = own.owner_before(std::weak_ptr<TransferDelegate>{}) ||
                        std::weak_ptr<TransferDelegate>{}.owner_before(own);
    if (hasOwn)
        return {own.lock(), nullptr};
    return {nullptr, delegate};
}
