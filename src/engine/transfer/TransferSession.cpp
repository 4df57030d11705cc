// The session's public face: it owns the core, whose threads run every transfer.
#include "TransferSession.h"

#include "ResumeData.h"
#include "TransferSessionCore.h"

#include <QFileInfo>
#include <QPointer>

TransferSession::TransferSession(const SessionConfiguration &configuration)
{
    // A function-local static runs its initialiser once per process, and threads that construct
    // sessions at the same time wait for it. It stands before the core is made because libcurl
    // wants its global set-up finished before other curl calls.
    static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    Q_UNUSED(initialised);
    m_core = std::make_shared<TransferSessionCore>(configuration);
}

TransferSession::~TransferSession()
{
    // Nothing runs on the session's threads once this returns, so the last owner is this thread.
    m_core->shutdown();
    m_core.reset();
}

const SessionConfiguration &TransferSession::configuration() const { return m_core->config; }
QString TransferSession::temporaryDirectory() const { return m_core->config.temporaryDirectory; }

std::shared_ptr<TransferTask> TransferSession::downloadTask(const TransferRequest &request, const TransferTaskOptions &options)
{
    auto task = m_core->makeTask(request, options);
    return task;
}

std::shared_ptr<TransferTask> TransferSession::downloadTask(const QByteArray &resumeData, const TransferTaskOptions &options)
{
    // The partial file is in the session's directory, or exactly where the caller says it keeps it.
    const QString directory = options.partialPath.isEmpty() ? m_core->config.temporaryDirectory
                                                            : QFileInfo(options.partialPath).absolutePath();
    auto data = ResumeData::decode(resumeData, directory);
    // When the caller names a partial file, a block that points to another file is treated like an
    // unreadable one, so the task never writes to a path the caller did not name.
    if (data && !options.partialPath.isEmpty() && data->partialPath != options.partialPath)
        data.reset();
    if (!data) {
        // A bad block still yields a task, never null. The flag is set before the caller holds the
        // task, so it is in place before any resume() can queue a start.
        auto task = m_core->makeTask(TransferRequest(), options);
        task->m_invalidResumeData = true;
        return task;
    }
    // The caller's delegate, event context and other options carry over; only the fields that fix
    // the position and the version are replaced. With an offset of 4096, the file holds resource
    // bytes 0 to 4095 and the body goes on at 4096, to the end of the resource.
    TransferTaskOptions effective = options;
    effective.partialPath = data->partialPath;
    effective.keepBytes = data->offset;
    effective.rangeBase = 0;
    effective.rangeEnd.reset();
    effective.managedRange = true;
    effective.requireRange = false;
    // The ETag is preferred, and the date serves only when the block has none.
    effective.ifRange = !data->etag.isEmpty() ? data->etag : data->lastModified;
    auto task = m_core->makeTask(data->request, effective);
    return task;
}

void TransferSession::dataRequest(const TransferRequest &request, QObject *context, DataCompletion completion)
{
    TransferSessionCore *core = m_core.get();
    QPointer<QObject> guard(context);
    // The command holds a plain pointer, since a shared one inside the core's own queue would make
    // the core own itself. The QPointer turns null if the context is destroyed before the command
    // runs.
    core->post([core, request, guard, completion] { core->startDataRequest(request, guard.data(), completion); });
}

void TransferSession::setReceiveLimit(qint64 bytesPerSecond)
{
    TransferSessionCore *core = m_core.get();
    core->post([core, bytesPerSecond] { core->setReceiveLimit(bytesPerSecond); });
}
