// A job's start, pause, resume and cancel, and its one clean-up.
#include "DownloadJob.h"

#include "ChunkPlan.h"
#include "FileOperations.h"
#include "JobEvents.h"
#include "Log.h"
#include "RequestDefaults.h"
#include "TaskTag.h"
#include "transfer/TransferSession.h"

#include <QFile>

DownloadJob::DownloadJob(std::shared_ptr<Download> record, QString cookies, HeaderList headers, bool sizeGuessed,
                         JobEnvironment environment)
    : m_record(std::move(record)),
      m_environment(std::move(environment)),
      m_names{m_environment.session->temporaryDirectory(), m_record->idText()},
      m_assembly(std::make_shared<ChunkAssembly>(m_names, m_record->destinationPath(), *m_environment.copyPool)),
      m_cookies(std::move(cookies)),
      m_headers(std::move(headers)),
      m_sizeGuessed(sizeGuessed)
{
}

DownloadJob::~DownloadJob() = default;

std::shared_ptr<JobEvents> DownloadJob::events()
{
    if (!m_events)
        m_events = std::make_shared<JobEvents>(weak_from_this(), m_environment.mainThread);
    return m_events;
}

void DownloadJob::postFileStep(std::function<MainThreadStep(ChunkAssembly &)> step)
{
    m_environment.session->postToDelegateQueue(
        [assembly = m_assembly, step = std::move(step), job = weak_from_this(), mainThread = m_environment.mainThread] {
            MainThreadStep then = step(*assembly);
            if (then)
                JobEvents::toMainThread(job, mainThread, std::move(then));
        });
}

void DownloadJob::addCookiesAndHeaders(TransferRequest &request) const
{
    if (!m_cookies.isEmpty())
        request.setHeader(QStringLiteral("Cookie"), m_cookies);
    for (const auto &[name, value] : m_headers)
        request.setHeader(name, value);
}

void DownloadJob::refuse(const QString &message)
{
    Log::line(QStringLiteral("❌ Download refused: %1").arg(message));
    fail(message);
}

void DownloadJob::start(qint64 connections)
{
    const QString host = m_record->url().host();
    if (!host.isEmpty() && host.contains(QLatin1String("mediafire.com"))) {
        Log::line(QStringLiteral("🔥 MediaFire detected - using single-threaded download"));
        startSingle();
        return;
    }
    // An assumed size is no ground for a chunk plan.
    if (m_sizeGuessed || m_record->filesize() <= kSingleConnectionLimit)
        startSingle();
    else
        startSegmented(connections);
}

void DownloadJob::startSingle()
{
    Download *download = m_record.get();
    download->setStatus(DownloadStatus::downloading);
    TransferRequest request(download->url(), 60);
    request.timeoutInterval = 300;
    request.proxy = m_proxy;
    request.setHeader(QStringLiteral("User-Agent"), QLatin1String(kBrowserIdentification));
    request.setHeader(QStringLiteral("Accept-Encoding"), QStringLiteral("gzip, deflate, br"));
    addCookiesAndHeaders(request);

    TransferTaskOptions options;
    options.keepPartialFile = true;
    options.delegate = events();
    std::shared_ptr<TransferTask> task;
    const QByteArray resumeData = std::exchange(m_resumeData, {});
    if (!resumeData.isEmpty()) {
        Log::line(QStringLiteral("♻️ Resuming from saved data: %1 bytes").arg(resumeData.size()));
        task = m_environment.session->downloadTask(resumeData, options);
    } else {
        // Without saved data the body goes on from what the partial file holds, or starts over.
        options.partialPath = m_names.singlePartial();
        options.managedRange = true;
        const qint64 have = download->downloadedBytes();
        if (have >= 1) {
            options.keepBytes = std::min(have, std::max<qint64>(0, fileSizeAt(options.partialPath)));
            if (options.keepBytes >= 1)
                request.setHeader(QStringLiteral("Range"), QStringLiteral("bytes=%1-").arg(options.keepBytes));
        }
        task = m_environment.session->downloadTask(request, options);
    }
    task->setTaskDescription(TaskTag::single(download->id()));
    const std::shared_ptr<TransferTask> replaced = std::exchange(m_singleTask, task);
    if (replaced && replaced != task)
        replaced->cancel(true);
    Log::line(QStringLiteral("⬇️ Starting simple download for: %1").arg(download->filename()));
    task->resume();
}

void DownloadJob::startSegmented(qint64 connections)
{
    Download *download = m_record.get();
    download->setStatus(DownloadStatus::downloading);
    Log::line(QStringLiteral("⚡ Starting multi-threaded download with %1 connections").arg(connections));
    if (download->chunks().isEmpty())
        download->setChunks(planChunks(download->filesize(), connections));

    // Tasks of an earlier start must not write beside the new ones.
    stopChunkTasks(false);
    m_chunkTasks.emplace();

    const QList<DownloadChunk> chunks = download->chunks();
    int started = 0;
    for (int index = 0; index < chunks.size(); ++index) {
        if (chunks[index].isComplete)
            continue;
        startChunk(index);
        ++started;
    }
    // Every range is in already: only the join is left.
    if (started == 0 && !chunks.isEmpty())
        combine();
}

void DownloadJob::startChunk(int index)
{
    Download *download = m_record.get();
    const QList<DownloadChunk> chunks = download->chunks();
    if (!m_chunkTasks || index >= chunks.size())
        return;
    const DownloadChunk &chunk = chunks[index];
    TransferTaskOptions options;
    options.partialPath = m_names.chunkPartial(index);
    // The chunk's file keeps what it had; the request asks for the rest.
    options.keepBytes = std::clamp<qint64>(fileSizeAt(options.partialPath), 0, chunk.downloadedBytes);
    const qint64 first = chunk.startByte + options.keepBytes;
    const QString range = QStringLiteral("bytes=%1-%2").arg(first).arg(chunk.endByte);

    TransferRequest request(download->url(), 60);
    request.timeoutInterval = 300;
    request.proxy = m_proxy;
    request.setHeader(QStringLiteral("Range"), range);
    request.setHeader(QStringLiteral("User-Agent"), QLatin1String(kBrowserIdentification));
    // A range of an encoded body cannot be decoded on its own.
    request.setHeader(QStringLiteral("Accept-Encoding"), QStringLiteral("identity"));
    addCookiesAndHeaders(request);

    options.rangeBase = chunk.startByte;
    options.rangeEnd = chunk.endByte;
    options.managedRange = request.header(QStringLiteral("Range")) == range;
    options.requireRange = true;
    // A chunk going on from its bytes asks for the rest of that same version only.
    options.ifRange = m_chunkValidator;
    options.keepPartialFile = true;
    options.delegate = events();
    auto task = m_environment.session->downloadTask(request, options);
    task->setTaskDescription(TaskTag::chunk(download->id(), index));
    m_chunkTasks->insert(index, task);
    Log::line(QStringLiteral("📥 Starting chunk %1: bytes %2-%3").arg(index).arg(first).arg(chunk.endByte));
    task->resume();
}

void DownloadJob::startIdleChunks()
{
    const QList<DownloadChunk> chunks = m_record->chunks();
    for (int index = 0; index < chunks.size(); ++index)
        if (!chunks[index].isComplete && !m_chunkTasks->contains(index))
            startChunk(index);
}

void DownloadJob::pause()
{
    Download *download = m_record.get();
    download->setStatus(DownloadStatus::paused);
    dropPendingRetries();
    Log::line(QStringLiteral("⏸️ Download paused: %1").arg(download->filename()));
    if (const auto task = std::exchange(m_singleTask, nullptr)) {
        m_pausedTask = task;
        auto job = weak_from_this();
        QObject *mainThread = m_environment.mainThread;
        const TemporaryNames names = m_names;
        task->cancel([job, mainThread, names](const QByteArray &data) {
            if (data.isEmpty())
                return;
            Log::line(QStringLiteral("💾 Saved resume data: %1 bytes").arg(data.size()));
            // Cancelled before the block came: the partial body it names goes too.
            JobEvents::toMainThread(
                job, mainThread, [data](DownloadJob &owner) { owner.resumeDataArrived(data); },
                [names] { names.removeAll(); });
        });
        Log::line(QStringLiteral("✅ Task cancelled for pause (expected)"));
    }
    if (m_chunkTasks) {
        for (const auto &chunkTask : *m_chunkTasks)
            chunkTask->suspend();
        Log::line(QStringLiteral("⏸️ Suspended %1 chunk tasks").arg(m_chunkTasks->size()));
    }
}

void DownloadJob::resumeDataArrived(const QByteArray &data)
{
    // A resume that came first has started over from the partial file already.
    if (m_record->status() == DownloadStatus::paused)
        m_resumeData = data;
}

void DownloadJob::resume(qint64 connections)
{
    Download *download = m_record.get();
    download->setStatus(DownloadStatus::downloading);
    // A resume by hand starts a new round of retries.
    m_retries.clear();
    dropPendingRetries();
    Log::line(QStringLiteral("▶️ Resuming download: %1").arg(download->filename()));
    if (m_chunkTasks && !m_chunkTasks->isEmpty()) {
        for (const auto &task : *m_chunkTasks)
            task->resume();
        Log::line(QStringLiteral("♻️ Resumed %1 suspended chunk tasks").arg(m_chunkTasks->size()));
        startIdleChunks();
        return;
    }
    start(connections);
}

void DownloadJob::cancel()
{
    Download *download = m_record.get();
    Log::line(QStringLiteral("❌ Download cancelled: %1").arg(download->filename()));
    dropPendingRetries();
    m_pausedTask.reset();
    if (const auto task = std::exchange(m_singleTask, nullptr))
        task->cancel();
    for (const auto &chunkTask : m_chunkTasks.value_or(QMap<int, std::shared_ptr<TransferTask>>{}))
        chunkTask->cancel();
    m_chunkTasks.reset();
    releaseTransferState();
    m_sizeGuessed = false;
    const int planned = download->chunkCount();
    for (int index = 0; index < planned; ++index)
        QFile::remove(m_names.chunkFile(index));
    // Partial bodies of paused or failed transfers go too, and a partly assembled result;
    // once more after the file steps under way, which may still leave a file behind.
    m_names.removeAll();
    postFileStep([names = m_names](ChunkAssembly &assembly) -> MainThreadStep {
        assembly.discard();
        names.removeAll();
        return {};
    });
}

void DownloadJob::stopChunkTasks(bool discardPartialFiles)
{
    const auto tasks = std::exchange(m_chunkTasks, std::nullopt);
    if (tasks)
        for (const auto &task : *tasks)
            task->cancel(!discardPartialFiles);
}

void DownloadJob::releaseTransferState()
{
    m_retries.clear();
    m_cookies.clear();
    m_headers.clear();
    m_resumeData.clear();
    m_chunkValidator.clear();
    m_serverTime = {};
}
