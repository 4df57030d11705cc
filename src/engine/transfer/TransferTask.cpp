// A task's controls post commands to its session's I/O thread.
#include "TransferTask.h"

#include "TransferSessionCore.h"

TransferTask::TransferTask(std::weak_ptr<TransferSessionCore> core, quint64 identifier, TransferRequest request,
                           TransferTaskOptions options)
    : m_core(std::move(core)), m_identifier(identifier), m_request(std::move(request)), m_options(std::move(options))
{
    // -1 stands for no upper bound, as rangeEnd() reports it.
    m_rangeEnd = m_options.rangeEnd.value_or(-1);
}

QString TransferTask::taskDescription() const
{
    // The string is shared between threads and is no atomic, so reader and writer both take the
    // mutex; the caller gets its own copy.
    QMutexLocker lock(&m_mutex);
    return m_description;
}

void TransferTask::setTaskDescription(const QString &tag)
{
    QMutexLocker lock(&m_mutex);
    m_description = tag;
}

std::optional<TransferResponse> TransferTask::response() const
{
    QMutexLocker lock(&m_mutex);
    return m_response;
}


void TransferTask::resume()
{
    // Once the session has let go of its core the lock fails and the call does nothing. The
    // command keeps the task alive through `me` until it has run, but names the core by plain
    // pointer so that the queue does not own its owner. The other controls follow the same
    // pattern.
    if (auto owner = m_core.lock()) {
        TransferSessionCore *core = owner.get();
        core->post([core, me = shared_from_this()] { core->start(me); });
    }
}

void TransferTask::suspend()
{
    if (auto owner = m_core.lock()) {
        TransferSessionCore *core = owner.get();
        core->post([core, me = shared_from_this()] { core->suspend(me); });
    }
}

void TransferTask::cancel(bool keepPartialFile)
{
    if (auto owner = m_core.lock()) {
        TransferSessionCore *core = owner.get();
        core->post([core, me = shared_from_this(), keepPartialFile] { core->cancel(me, {}, keepPartialFile); });
    }
}

void TransferTask::cancel(std::function<void(const QByteArray &)> resumeDataHandler)
{
    // An empty function would reach the core looking just like cancel(true), which asks for no
    // resume data, so a handler that does nothing takes its place.
    if (!resumeDataHandler)
        resumeDataHandler = [](const QByteArray &) {};
    if (auto owner = m_core.lock()) {
        TransferSessionCore *core = owner.get();
        core->post([core, me = shared_from_this(), resumeDataHandler] { core->cancel(me, resumeDataHandler, true); });
    }
}

void TransferTask::cancelClosingConnection()
{
    if (auto owner = m_core.lock()) {
        TransferSessionCore *core = owner.get();
        // The first `true` keeps the partial file, the second closes the connection.
        core->post([core, me = shared_from_this()] { core->cancel(me, {}, true, true); });
    }
}

void TransferTask::lowerRangeEnd(qint64 end, qint64 leastLeft, std::function<void(qint64)> done)
{
    auto owner = m_core.lock();
    if (!owner) {
        // With no I/O thread left to answer, the refusal is given at once on the calling thread,
        // before this returns.
        if (done)
            done(-1);
        return;
    }
    TransferSessionCore *core = owner.get();
    core->post([core, me = shared_from_this(), end, leastLeft, done = std::move(done)] {
        core->lowerRangeEnd(me, end, leastLeft, done);
    });
}
