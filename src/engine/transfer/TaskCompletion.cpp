// Completion: how a task ends (its body under a name of its own, its partial file kept or
// removed, its last events), and the answer of a one-shot request on its context's thread.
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
    // The body under its own name is removed once the context has heard of it (TaskEvents.cpp).
    setState(task, TransferTask::State::completed, {TransferFinished{location}, TransferCompleted{}});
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
    // A task that ended has nothing left to stop, and what is at its partial path is not its own any more.
    if (task->m_state == TransferTask::State::completed)
        return;
    if (job) {
        closeFile(job);
        destroyJob(job, !keepFile);
    } else if (!keepFile && !task->m_options.writeInPlace) {
        ::unlink(QFile::encodeName(task->m_options.partialPath).constData());
    }
    setState(task, TransferTask::State::completed, {TransferCompleted{error}});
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
