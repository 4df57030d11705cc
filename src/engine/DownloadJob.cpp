// A job's start, pause, resume and cancel, and its one clean-up.
#include "DownloadJob.h"

#include "ChunkPlan.h"
#include "DownloadFolder.h"
#include "JobEvents.h"
#include "PartialFile.h"
#include "PartialPreparation.h"
#include "RequestDefaults.h"
#include "TaskTag.h"
#include "transfer/TransferSession.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

DownloadJob::DownloadJob(std::shared_ptr<Download> record, QString cookies, HeaderList headers, bool sizeGuessed,
                         JobEnvironment environment)
    : m_record(std::move(record)),
      m_speed(*m_record),
      m_environment(std::move(environment)),
      m_names{m_environment.session->temporaryDirectory(), m_record->idText()},
      m_partialPath(partialPathFor(m_record->destinationPath())),
      m_cookies(std::move(cookies)),
      m_headers(std::move(headers)),
      m_sizeGuessed(sizeGuessed)
{
}

DownloadJob::~DownloadJob() = default;

std::shared_ptr<JobEvents> DownloadJob::events()
{
    if (!m_events)
        m_events = std::make_shared<JobEvents>(weak_from_this());
    return m_events;
}

void DownloadJob::postFileStep(FileStep::Kind kind, std::function<MainThreadStep()> step)
{
    m_environment.files->post(
        FileStep{m_record->id(), kind},
        [step = std::move(step), job = weak_from_this(), mainThread = m_environment.mainThread] {
            MainThreadStep then = step();
            if (then)
                JobEvents::toMainThread(job, mainThread, std::move(then));
        });
}

void DownloadJob::postPlacement(std::function<MainThreadStep()> step)
{
    m_finishing = true;
    if (m_environment.placeFreed)
        m_environment.placeFreed(*this);
    postFileStep(FileStep::Kind::publish, [step = std::move(step)]() -> MainThreadStep {
        MainThreadStep then = step();
        return [then = std::move(then)](DownloadJob &job) {
            job.m_finishing = false;
            if (then)
                then(job);
        };
    });
}

void DownloadJob::postRemoval(FileQueue *files, const QUuid &id, const TemporaryNames &names, const QString &partial,
                              const FileIdentity &identity)
{
    files->post(FileStep{id, FileStep::Kind::removal}, [names, partial, identity] {
        names.removeAll();
        removePartialFiles(partial, identity);
    });
}

void DownloadJob::setPartialFile(const QString &path, const FileIdentity &identity)
{
    m_partialPath = path;
    m_partialIdentity = identity;
    m_preparedAhead = false;
}

PartialPreparation DownloadJob::preparation(bool fullLength, bool keepBytes) const
{
    const Download *download = m_record.get();
    return {.destination = download->destinationPath(),
            .filename = download->filename(),
            .partialPath = m_partialPath,
            .recorded = m_partialIdentity,
            // An assumed size says nothing of the room needed.
            .size = m_sizeGuessed ? 0 : download->filesize(),
            .keepBytes = keepBytes,
            .fullLength = fullLength};
}

bool DownloadJob::prepareToWrite(bool fullLength, bool keepBytes, bool &keptBytes)
{
    const PartialPreparation asked = preparation(fullLength, keepBytes);
    return adoptPrepared(preparePartial(asked), asked, keptBytes);
}

void DownloadJob::prepareFreshSingle()
{
    m_preparing = true;
    PartialPreparation asked = preparation(false, false);
    asked.removeEarlierBodies = m_keptFromEarlierRun;
    m_environment.files->post(
        FileStep{m_record->id(), FileStep::Kind::preparation},
        [asked, job = weak_from_this(), mainThread = m_environment.mainThread] {
            const PreparedPartial prepared = preparePartial(asked);
            JobEvents::toMainThread(
                job, mainThread, [asked, prepared](DownloadJob &owner) { owner.freshSinglePrepared(asked, prepared); },
                // Cancelled meanwhile: the file it made is nobody's.
                [claimed = prepared.claimed] {
                    if (claimed && claimed->identity.isKnown())
                        OwnFiles::removeOwn(claimed->path, claimed->identity);
                });
        });
}

void DownloadJob::prepareWhileQueued()
{
    // A small file for one connection only: queued downloads hold no room on the disk to speak of.
    const Download *download = m_record.get();
    if (!oneConnectionBySize() || m_preparing || m_preparedAhead || m_partialIdentity.isKnown() || m_awaitingProbe ||
        download->status() != DownloadStatus::queued || !m_resumeData.isEmpty() || download->downloadedBytes() > 0)
        return;
    prepareFreshSingle();
}

void DownloadJob::freshSinglePrepared(const PartialPreparation &asked, const PreparedPartial &prepared)
{
    m_preparing = false;
    if (m_record->status() == DownloadStatus::downloading) {
        bool kept = false;
        if (adoptPrepared(prepared, asked, kept))
            startSingleTransfer({});
        return;
    }
    // Made ahead of its start, or stopped meanwhile: the file is the job's, for its next fresh
    // start to take (or to remove and make anew).
    if (!prepared.claimed || !prepared.claimed->identity.isKnown())
        return;
    const ClaimedPartial &claimed = *prepared.claimed;
    reportPartialElsewhere(asked, claimed);
    setPartialFile(claimed.path, claimed.identity);
    recordChange(JobChange::partialFile);
    m_preparedAhead = !claimed.error;
}

void DownloadJob::reportPartialElsewhere(const PartialPreparation &asked, const ClaimedPartial &claimed) const
{
    if (claimed.path != asked.partialPath && !claimed.path.isEmpty())
        report({.kind = EngineEvent::partialNotOurs, .name = QFileInfo(asked.partialPath).fileName(),
                .other = QFileInfo(claimed.path).fileName()});
}

bool DownloadJob::adoptPrepared(const PreparedPartial &prepared, const PartialPreparation &asked, bool &keptBytes)
{
    if (prepared.folderProblem) {
        report({.kind = EngineEvent::folderUnusable, .message = *prepared.folderProblem});
        fail(*prepared.folderProblem);
        return false;
    }
    if (prepared.spaceShortage) {
        report({.kind = EngineEvent::spaceShort, .message = *prepared.spaceShortage});
        fail(*prepared.spaceShortage);
        return false;
    }
    const ClaimedPartial &claimed = *prepared.claimed;
    reportPartialElsewhere(asked, claimed);
    keptBytes = claimed.keptBytes && (!asked.fullLength || claimed.size == asked.size);
    // No count of the old file is ever recorded for the new one.
    if (!keptBytes)
        forgetCountedBytes();
    if (claimed.identity.isKnown()) {
        setPartialFile(claimed.path, claimed.identity);
        recordChange(JobChange::partialFile);
    }
    if (claimed.error) {
        report({.kind = EngineEvent::reserveFailed, .message = claimed.error->description()});
        fail(claimed.error->localizedDescription());
        return false;
    }
    return true;
}

void DownloadJob::setValidator(const QByteArray &validator) { holdVersion(validator); }

void DownloadJob::holdVersion(const QByteArray &validator)
{
    keepValidator(validator);
    m_record->setChangesDetectable(!validator.isEmpty());
}

void DownloadJob::publishPlan()
{
    m_record->setChunks(m_scheduler.chunks());
    recordChange(JobChange::plan);
}

void DownloadJob::keepValidator(const QByteArray &validator)
{
    if (validator == m_chunkValidator)
        return;
    m_chunkValidator = validator;
    recordChange(JobChange::validator);
}

void DownloadJob::recordChange(JobChange what) const
{
    if (m_environment.changed)
        m_environment.changed(*this, what);
}

void DownloadJob::forgetCountedBytes()
{
    Download *download = m_record.get();
    if (!m_scheduler.hasPlan() && !download->chunks().isEmpty())
        m_scheduler.setPlan(download->chunks());
    m_scheduler.forgetBytes();
    if (m_scheduler.hasPlan())
        publishPlan();
    download->setDownloadedBytes(0);
    m_resumeData.clear();
    recordChange(JobChange::progress);
}

void DownloadJob::startOverInNewFile()
{
    if (m_startingOver)
        return;
    m_startingOver = true;
    QMetaObject::invokeMethod(
        m_environment.mainThread,
        [job = weak_from_this()] {
            const auto owner = job.lock();
            if (!owner)
                return;
            owner->m_startingOver = false;
            Download *download = owner->m_record.get();
            if (download->status() != DownloadStatus::downloading)
                return;
            owner->report({.kind = EngineEvent::partialReplaced, .name = download->filename()});
            owner->dropPendingRetries();
            owner->stopChunkTasks(false);
            if (const auto task = std::exchange(owner->m_singleTask, nullptr))
                task->cancel(true);
            owner->forgetCountedBytes();
            owner->start(owner->m_connections > 0 ? owner->m_connections : owner->currentSettings().maxConnections);
        },
        Qt::QueuedConnection);
}

void DownloadJob::refuse(const QString &message)
{
    report({.kind = EngineEvent::refused, .message = message});
    fail(message);
}

void DownloadJob::start(qint64 connections)
{
    m_speed.restart();
    const QString host = m_record->url().host();
    if (!host.isEmpty() && host.contains(QLatin1String("mediafire.com"))) {
        report({.kind = EngineEvent::oneConnectionHost});
        startSingle();
        return;
    }
    if (oneConnectionBySize())
        startSingle();
    else
        startSegmented(connections);
}

void DownloadJob::startSingle()
{
    Download *download = m_record.get();
    download->setStatus(DownloadStatus::downloading);
    recordChange(JobChange::status);
    // A start asked for while its file is being made is the start under way.
    if (m_preparing)
        return;
    QByteArray resumeData = std::exchange(m_resumeData, {});
    if (resumeData.isEmpty() && download->downloadedBytes() <= 0) {
        // A fresh start: no bytes of another try. The partial file is made anew, off the main
        // thread; only a download of an earlier run may have more files of its own.
        keepValidator({});
        // Made while it was queued, and still the very file: nothing is left to do before the request.
        if (std::exchange(m_preparedAhead, false) && partialFileIntact(m_partialPath, m_partialIdentity))
            startSingleTransfer({});
        else
            prepareFreshSingle();
        return;
    }
    bool kept = false;
    if (!prepareToWrite(false, true, kept))
        return;
    if (!kept)
        resumeData.clear();
    startSingleTransfer(std::move(resumeData));
}

void DownloadJob::startSingleTransfer(QByteArray resumeData)
{
    Download *download = m_record.get();
    TransferRequest request = requestTo(download->url(), QStringLiteral("gzip, deflate, br"));
    TransferTaskOptions options;
    options.keepPartialFile = true;
    options.eventContext = m_environment.mainThread;
    options.delegate = events();
    // The body is written where it stays, in the partial file from its first byte on; the
    // finished file is moved once, into its final name.
    options.writeInPlace = true;
    // A range of it must be of the file as long as it was.
    options.resourceLength = m_sizeGuessed || !download->sizeKnown() ? -1 : download->filesize();
    options.partialIdentity = m_partialIdentity;
    std::shared_ptr<TransferTask> task;
    if (!resumeData.isEmpty()) {
        report({.kind = EngineEvent::resumingFromData, .bytes = resumeData.size()});
        options.partialPath = m_partialPath;
        task = m_environment.session->downloadTask(resumeData, options);
    } else {
        // Without saved data the body goes on from what the partial file holds, or starts over.
        options.partialPath = m_partialPath;
        options.managedRange = true;
        const qint64 have = download->downloadedBytes();
        if (have >= 1) {
            options.keepBytes = std::min(have, std::max<qint64>(0, fileSizeAt(options.partialPath)));
            if (options.keepBytes >= 1) {
                request.setHeader(QStringLiteral("Range"), QStringLiteral("bytes=%1-").arg(options.keepBytes));
                options.ifRange = m_chunkValidator;
            }
        }
        task = m_environment.session->downloadTask(request, options);
    }
    task->setTaskDescription(TaskTag::single(download->id()));
    const std::shared_ptr<TransferTask> replaced = std::exchange(m_singleTask, task);
    if (replaced && replaced != task)
        replaced->cancel(true);
    report({.kind = EngineEvent::singleStarted, .name = download->filename()});
    m_singleQuiet.askedMs = SpeedEstimator::steadyNowMs();
    m_singleReplacing = false;
    task->resume();
}

void DownloadJob::startSegmented(qint64 connections)
{
    Download *download = m_record.get();
    download->setStatus(DownloadStatus::downloading);
    recordChange(JobChange::status);
    if (m_preparing)
        return;
    report({.kind = EngineEvent::segmentedStarted, .count = int(connections)});
    // Tasks of an earlier start must not write beside the new ones.
    stopChunkTasks(false);
    // Chunks hold bytes only while the partial file, ours and whole, does. A plan kept from an
    // earlier run is the record's.
    const bool hadPlan = !download->chunks().isEmpty();
    m_scheduler.setPlan(hadPlan ? download->chunks() : planChunks(download->filesize(), connections));
    if (!hadPlan)
        publishPlan();
    bool kept = false;
    if (!prepareToWrite(true, hadPlan, kept))
        return;

    m_segmented = true;
    m_connections = std::max<qint64>(1, connections);
    int started = 0;
    while (mayAddConnection() && startWaitingChunk())
        ++started;
    // Every range is in already: only the move into place is left.
    if (started == 0 && m_scheduler.allComplete())
        combine();
}

TransferRequest DownloadJob::requestTo(const QUrl &url, const QString &acceptEncoding) const
{
    TransferRequest request(url, 60);
    request.timeoutInterval = 300;
    request.proxy = m_proxy;
    request.setHeader(QStringLiteral("User-Agent"), QLatin1String(kBrowserIdentification));
    request.setHeader(QStringLiteral("Accept-Encoding"), acceptEncoding);
    addCookiesAndHeaders(request);
    return request;
}

std::shared_ptr<TransferTask> DownloadJob::pieceTask(int index, const ChunkScheduler::Piece &piece)
{
    Download *download = m_record.get();
    const DownloadChunk &chunk = m_scheduler.chunks().at(index);
    // A range of an encoded body cannot be decoded on its own.
    TransferRequest request = requestTo(m_resolvedUrl.isEmpty() ? download->url() : m_resolvedUrl, QStringLiteral("identity"));
    TransferTaskOptions options;
    options.partialPath = m_partialPath;
    options.partialIdentity = m_partialIdentity;
    options.writeInPlace = true;
    // The chunk's range of the partial file holds what it counted; the piece asks for what follows.
    options.rangeBase = chunk.startByte;
    options.keepBytes = piece.first - chunk.startByte;
    options.rangeEnd = piece.last;
    options.managedRange = true;
    options.requireRange = true;
    // Every range asks for the version the others are of, and its answer must be of it.
    options.ifRange = m_chunkValidator;
    options.resourceLength = download->filesize();
    options.keepPartialFile = true;
    options.eventContext = m_environment.mainThread;
    options.delegate = events();
    auto task = m_environment.session->downloadTask(request, options);
    task->setTaskDescription(TaskTag::chunk(download->id(), index));
    return task;
}

bool DownloadJob::startPiece(SlotId id, bool announce)
{
    ChunkScheduler::Slot *slot = m_scheduler.slot(id);
    if (!slot)
        return false;
    // Every connection, a retry's too, writes only into the file the job made.
    if (!partialFileIntact(m_partialPath, m_partialIdentity)) {
        startOverInNewFile();
        return false;
    }
    const qint64 now = SpeedEstimator::steadyNowMs();
    const auto piece = m_scheduler.nextPiece(*slot, int(m_connections), now);
    if (!piece)
        return false;
    auto task = pieceTask(slot->chunk, *piece);
    m_scheduler.pieceStarted(*slot, task, *piece, now);
    if (announce)
        report({.kind = EngineEvent::chunkStarted,
                .bytes = piece->first,
                .endByte = m_scheduler.chunks().at(slot->chunk).endByte,
                .chunk = slot->chunk});
    task->resume();
    return true;
}

void DownloadJob::startIdleChunks()
{
    // Ranges split off while paused or freed by a retry get the connections left.
    while (mayAddConnection() && startWaitingChunk())
        ;
}

void DownloadJob::pause()
{
    Download *download = m_record.get();
    download->setStatus(DownloadStatus::paused);
    download->setStalled(false);
    recordChange(JobChange::status);
    dropPendingRetries();
    report({.kind = EngineEvent::paused, .name = download->filename()});
    if (const auto task = std::exchange(m_singleTask, nullptr)) {
        m_pausedTask = task;
        auto job = weak_from_this();
        FileQueue *files = m_environment.files;
        const QUuid id = m_record->id();
        const TemporaryNames names = m_names;
        const QString partial = m_partialPath;
        const FileIdentity identity = m_partialIdentity;
        // On the main thread, before the task's last event.
        task->cancel([job, files, id, names, partial, identity, events = reporter()](const QByteArray &data) {
            if (data.isEmpty())
                return;
            events.report({.kind = EngineEvent::resumeDataSaved, .bytes = data.size()});
            // Cancelled before the block came: the partial body it names goes too.
            JobEvents::withJob(
                job, [data](DownloadJob &owner) { owner.resumeDataArrived(data); },
                [files, id, names, partial, identity] { postRemoval(files, id, names, partial, identity); });
        });
        report({.kind = EngineEvent::cancelledForPause});
    }
    if (m_segmented) {
        for (const auto &[id, slot] : m_scheduler.allSlots())
            if (slot.task)
                slot.task->suspend();
        report({.kind = EngineEvent::chunksSuspended, .count = m_scheduler.runningTaskCount()});
    }
}

void DownloadJob::setConnectionBudget(qint64 connections)
{
    connections = std::max<qint64>(1, connections);
    if (connections == m_connections || !m_segmented)
        return;
    const bool more = connections > m_connections;
    m_connections = connections;
    if (more && m_record->status() == DownloadStatus::downloading) {
        startIdleChunks();
        stealWork();
    }
}

void DownloadJob::useFreeConnections()
{
    if (!m_segmented || m_finishing || m_record->status() != DownloadStatus::downloading)
        return;
    startIdleChunks();
    stealWork();
}

bool DownloadJob::oneConnectionBySize() const
{
    // An assumed size is no ground for a chunk plan.
    return m_sizeGuessed || m_record->filesize() <= kSingleConnectionLimit;
}

int DownloadJob::connectionsWanted(qint64 configured) const
{
    if (m_segmented)
        return int(std::max<qint64>(1, configured));
    const bool single = m_singleTask || oneConnectionBySize();
    return single ? 1 : int(std::max<qint64>(1, configured));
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
    m_speed.restart();
    download->setStatus(DownloadStatus::downloading);
    recordChange(JobChange::status);
    // A resume by hand starts a new round of retries, and of replacements.
    m_singleRetry = {};
    m_singleQuiet.replacedInARow = 0;
    for (auto &[id, slot] : m_scheduler.allSlots()) {
        slot.retry = {};
        slot.replacedInARow = 0;
    }
    m_versionRestarts = 0;
    dropPendingRetries();
    report({.kind = EngineEvent::resumed, .name = download->filename()});
    // Not probed yet: it starts once the probe has answered.
    if (m_awaitingProbe) {
        download->setStatus(DownloadStatus::queued);
        recordChange(JobChange::status);
        return;
    }
    if (m_segmented && m_scheduler.slotCount() > 0) {
        m_connections = std::max<qint64>(1, connections);
        report({.kind = EngineEvent::chunksResumed, .count = m_scheduler.runningTaskCount()});
        std::vector<SlotId> between;
        for (const auto &[id, slot] : m_scheduler.allSlots()) {
            if (slot.task)
                slot.task->resume();
            else
                between.push_back(id);
        }
        // A piece that came in while paused, or a retry wait the pause dropped: the next piece.
        for (const SlotId id : between)
            if (!startPiece(id, true)) {
                if (!m_segmented)
                    return;
                m_scheduler.removeSlot(id);
            }
        startIdleChunks();
        return;
    }
    start(connections);
}

void DownloadJob::cancel(bool announce)
{
    Download *download = m_record.get();
    if (announce)
        report({.kind = EngineEvent::cancelled, .name = download->filename()});
    dropPendingRetries();
    m_pausedTask.reset();
    // Each task's files go once its transfer has let go of them.
    auto removeFiles = [files = m_environment.files, id = m_record->id(), names = m_names, partial = m_partialPath,
                        identity = m_partialIdentity](const QByteArray &) { postRemoval(files, id, names, partial, identity); };
    if (const auto task = std::exchange(m_singleTask, nullptr))
        task->cancel(removeFiles);
    for (const auto &[id, slot] : m_scheduler.allSlots())
        if (slot.task)
            slot.task->cancel(removeFiles);
    m_scheduler.clearSlots();
    m_segmented = false;
    releaseTransferState();
    m_sizeGuessed = false;
    // Partial bodies of paused or failed transfers go too; once more after the file steps
    // under way, which may still leave a file behind.
    m_names.removeAll();
    removePartialFiles(m_partialPath, m_partialIdentity);
    postRemoval(m_environment.files, m_record->id(), m_names, m_partialPath, m_partialIdentity);
}

void DownloadJob::dropStoppedTransfers()
{
    stopChunkTasks(false);
    m_pausedTask.reset();
    m_resumeData.clear();
}

void DownloadJob::stopChunkTasks(bool discardPartialFiles)
{
    for (const auto &[id, slot] : m_scheduler.allSlots())
        if (slot.task)
            slot.task->cancel(!discardPartialFiles);
    m_scheduler.clearSlots();
    m_segmented = false;
}

void DownloadJob::releaseTransferState()
{
    m_singleRetry = {};
    m_cookies.clear();
    m_headers.clear();
    m_resumeData.clear();
    m_chunkValidator.clear();
    m_serverTime = {};
}
