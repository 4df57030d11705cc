// A task's state, changed in one place on the I/O thread, and its events: gathered during a
// loop round, posted at its end with one queued call per event context, and handed there to
// the task's delegate (or to the handler its caller gave) in the order they came.
#include "TransferSessionCore.h"

#include <QFile>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <unistd.h>

namespace {
template <typename... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
template <typename... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

// One context's events of a loop round. The finished bodies written to files of their own are
// removed once the batch is gone, whether it was handled or dropped with its context.
struct EventBatch {
    struct Item {
        std::shared_ptr<TransferTask> task;
        TransferEvent event;
    };
    std::vector<Item> items;
    std::vector<QString> bodiesToRemove;
    // Qt's event queue hands the batch over under a lock of its own; this edge says the same
    // where a thread checker sees it (Qt on this system is not instrumented).
    std::atomic<bool> published{false};

    EventBatch() = default;
    EventBatch(const EventBatch &) = delete;
    EventBatch &operator=(const EventBatch &) = delete;
    ~EventBatch()
    {
        for (const QString &body : bodiesToRemove)
            ::unlink(QFile::encodeName(body).constData());
    }
};
}  // namespace

bool TransferSessionCore::setState(const std::shared_ptr<TransferTask> &task, TransferTask::State state,
                                   std::vector<TransferEvent> last)
{
    if (task->m_state == TransferTask::State::completed)
        return false;
    task->m_state = state;
    if (state != TransferTask::State::completed)
        return true;
    // The final count goes first, whether or not a report is on its way.
    addEvent(task, TransferProgress{task->m_total.load(), task->m_expected.load()});
    for (auto &event : last)
        addEvent(task, std::move(event));
    return true;
}

void TransferSessionCore::addEvent(const std::shared_ptr<TransferTask> &task, TransferEvent event)
{
    outgoing.push_back({task, std::move(event)});
}

void TransferSessionCore::addProgress(const std::shared_ptr<TransferTask> &task)
{
    if (task->m_reportPending.exchange(true))
        return;
    addEvent(task, TransferProgress{task->m_total.load(), task->m_expected.load()});
}

void TransferSessionCore::sendEvents()
{
    if (outgoing.empty())
        return;
    // Most rounds have one context; a few have more, kept in the order they first appear.
    std::vector<std::pair<QObject *, std::shared_ptr<EventBatch>>> batches;
    for (PendingEvent &pending : outgoing) {
        QObject *context = pending.task->m_options.eventContext.data();
        auto found = std::find_if(batches.begin(), batches.end(), [context](const auto &b) { return b.first == context; });
        if (found == batches.end()) {
            batches.emplace_back(context, std::make_shared<EventBatch>());
            found = batches.end() - 1;
        }
        EventBatch &batch = *found->second;
        if (const auto *finished = std::get_if<TransferFinished>(&pending.event);
            finished && !pending.task->m_options.writeInPlace)
            batch.bodiesToRemove.push_back(finished->location);
        batch.items.push_back({std::move(pending.task), std::move(pending.event)});
    }
    outgoing.clear();
    for (auto &[context, batch] : batches) {
        if (!context)
            continue;  // nobody hears them; the batch's bodies go with it
        batch->published.store(true, std::memory_order_release);
        QMetaObject::invokeMethod(
            context,
            [batch = std::move(batch)] {
                [[maybe_unused]] const bool published = batch->published.load(std::memory_order_acquire);
                for (EventBatch::Item &item : batch->items) {
                    TransferTask &task = *item.task;
                    // Held for the call: the delegate may drop its last other reference meanwhile.
                    const std::shared_ptr<TransferDelegate> delegate = task.m_options.delegate.lock();
                    std::visit(Overloaded{
                                   [&](const TransferProgress &progress) {
                                       task.m_reportPending = false;
                                       if (!delegate || progress.totalBytesWritten == task.m_reported)
                                           return;
                                       const qint64 delta = progress.totalBytesWritten - task.m_reported;
                                       task.m_reported = progress.totalBytesWritten;
                                       delegate->didWriteData(task, delta, progress.totalBytesWritten,
                                                              progress.totalBytesExpected);
                                   },
                                   [&](const TransferFinished &finished) {
                                       if (delegate)
                                           delegate->didFinishDownloadingTo(task, finished.location);
                                   },
                                   [&](const TransferCompleted &completed) {
                                       if (delegate)
                                           delegate->didCompleteWithError(task, completed.error);
                                   },
                                   [&](const TransferResumeData &resume) { resume.handler(resume.block); },
                                   [&](const TransferRangeEnd &answer) {
                                       if (answer.done)
                                           answer.done(answer.newEnd);
                                   },
                               },
                               item.event);
                }
            },
            Qt::QueuedConnection);
    }
}
