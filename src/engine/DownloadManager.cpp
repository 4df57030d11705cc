// The registry, the session and the operations that forward to each download's job.
#include "DownloadManager.h"

#include "DownloadFolder.h"
#include "DownloadJob.h"
#include "ExpiredLink.h"
#include "EngineEvents.h"
#include "JobPersistence.h"
#include "FileNaming.h"
#include "FileQueue.h"
#include "MetadataProbe.h"
#include "PartialFile.h"
#include "ProxySettings.h"
#include "http/HeaderSafety.h"
#include "model/ShownUrl.h"
#include "transfer/SerialQueue.h"
#include "transfer/TransferSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

DownloadManager &DownloadManager::shared()
{
    static DownloadManager *instance = new DownloadManager(SessionConfiguration::defaults(), QCoreApplication::instance());
    return *instance;
}

DownloadManager::DownloadManager(const SessionConfiguration &configuration, QObject *parent)
    : QObject(parent), m_events(new EngineEvents(this))
{
    // Every task names its job's receiver as delegate and this object as its event context.
    m_session = std::make_unique<TransferSession>(configuration);
    m_files = std::make_unique<FileQueue>();
    m_naming = std::make_unique<SerialQueue>("engine-names");
    QDir().mkpath(m_session->temporaryDirectory());
    m_speedTimer = new QTimer(this);
    m_speedTimer->setInterval(1000);
    connect(m_speedTimer, &QTimer::timeout, this, &DownloadManager::updateGlobalSpeed);
    m_speedTimer->start();
}

DownloadManager::~DownloadManager()
{
    // What the store holds is the list as it ran: the teardown below records nothing.
    if (m_persistence) {
        m_persistence->flush();
        m_persistence->detach();
    }
    // Stops every transfer (events still queued on this object are dropped with it), then runs
    // the file steps they left, before the jobs go.
    m_session.reset();
    m_files.reset();
    // Its answers, posted to this object, go with it.
    m_naming.reset();
}

void DownloadManager::setSettingsSource(EngineSettingsSource source)
{
    m_settings = std::move(source);
    applySettings();
}

void DownloadManager::applySettings()
{
    const qint64 limit = std::max<qint64>(0, settings().speedLimitBytesPerSecond);
    if (limit == m_appliedSpeedLimit)
        return;
    m_appliedSpeedLimit = limit;
    m_events->report({.kind = EngineEvent::speedLimitSet, .bytes = limit});
    m_session->setReceiveLimit(limit);
}

void DownloadManager::setRetryScheduler(RetryScheduler scheduler) { m_retryScheduler = std::move(scheduler); }

EngineSettings DownloadManager::settings() const { return m_settings ? m_settings() : EngineSettings::defaults(); }

QString DownloadManager::temporaryDirectory() const { return m_session->temporaryDirectory(); }

void DownloadManager::addDownload(const QUrl &url, const QString &cookies, const HeaderList &headers,
                                  std::function<void(Download *)> done, std::function<void(bool)> kept,
                                  const std::optional<Checksum> &checksum)
{
    m_events->report({.kind = EngineEvent::downloadAsked, .name = shownUrl(url)});
    // Text that could split a request line is never sent, nor what the transfer decides itself.
    const QString safeCookies = isSafeHeaderValue(cookies) ? cookies : QString();
    const CallerHeaders caller = callerHeaders(headers);
    if (!caller.dropped.isEmpty())
        m_events->report({.kind = EngineEvent::headersDropped, .other = caller.dropped.join(QStringLiteral(", "))});
    const HeaderList extraHeaders = caller.kept;

    applySettings();
    const EngineSettings atStart = settings();
    const ProxyChoice proxy = chooseProxy(atStart.proxyEnabled, atStart.proxyURL);
    if (!proxy.error.isEmpty()) {
        // Never quietly direct: the download is listed, failed, with the reason.
        auto job = createJob(url, {}, {}, atStart, checksum);
        applyProbe(*job, ProbeResult{0, job->record()->filename(), false, false}, atStart);
        registerJob(job);
        job->refuse(proxy.error);
        if (kept)
            kept(true);
        if (done)
            done(job->record());
        return;
    }
    if (!proxy.url.isEmpty())
        m_events->report({.kind = EngineEvent::proxyUsed, .name = proxy.shownUrl});

    // Listed and recorded before the server is asked: a crash from the answer on finds it again.
    auto job = createJob(url, safeCookies, extraHeaders, atStart, checksum);
    job->setProxy(proxy.url);
    const std::weak_ptr<DownloadJob> weak = job;
    auto recorded = [this, weak, proxy = proxy.url, done, kept](bool written) {
        const auto owner = weak.lock();
        const bool listed = owner && m_jobs.value(owner->record()->id()) == owner;
        if (!listed || !written) {
            if (listed) {
                m_events->report({.kind = EngineEvent::notKept, .download = owner->record()->id(), .name = owner->record()->filename()});
                removeJob(owner->record(), false);
            }
            if (kept)
                kept(written && listed);
            if (done)
                done(nullptr);
            return;
        }
        if (kept)
            kept(true);
        probeAndStart(owner, proxy, done);
    };
    registerJob(job, std::move(recorded));
}

void DownloadManager::probeAndStart(const std::shared_ptr<DownloadJob> &job, const QString &proxy,
                                    std::function<void(Download *)> done)
{
    const std::weak_ptr<DownloadJob> weak = job;
    const QString host = job->hostKey();
    const auto room = [this](const QString &of) { return hostRoom(of); };
    m_probes.request(host, [this, weak, done, proxy, host, room]() -> bool {
        const auto job = weak.lock();
        // Removed from the list while its probe waited: nothing is left to probe.
        if (!job || m_jobs.value(job->record()->id()) != job) {
            if (done)
                done(nullptr);
            return false;
        }
        const Download *record = job->record();
        const DownloadEvents events{m_events, record->id()};
        probeMetadata(*m_session, this, record->url(), job->cookies(), job->headers(), events,
                      [this, weak, done, events, host, room](ProbeResult probe) {
            events.report({.kind = EngineEvent::fileProbed, .name = probe.filename, .bytes = probe.size, .rangeSupport = probe.rangeSupport});
            // The name is looked up in the folder on a thread of its own; the probe holds its
            // place until the download is named.
            ++m_namingsUnderWay;
            m_naming->post([this, weak, done, host, room, probe, folder = settings().downloadFolder,
                            observer = m_namingObserver] {
                const NameFreeOnDisk named = nameFreeOnDisk(folder, probe.filename);
                if (observer)
                    observer(probe.filename);
                QMetaObject::invokeMethod(this, [this, weak, done, host, room, probe, named] {
                    const auto owner = weak.lock();
                    // Removed from the list meanwhile: nothing is left to start.
                    if (!owner || m_jobs.value(owner->record()->id()) != owner) {
                        namingTaken();
                        m_probes.ended(host, room);
                        if (done)
                            done(nullptr);
                        return;
                    }
                    // Its transfer, when it starts now, is counted before the next probe looks for room.
                    continueOrStartAdded(owner, probe, named, done);
                    namingTaken();
                    m_probes.ended(host, room);
                }, Qt::QueuedConnection);
            });
        }, proxy);
        return true;
    }, room);
}

void DownloadManager::namingTaken()
{
    if (--m_namingsUnderWay == 0)
        m_placedWhileNaming.clear();
}

int DownloadManager::transferConnections(const QString &host) const
{
    qint64 inUse = 0;
    for (const auto &other : m_order)
        if (other->record()->status() == DownloadStatus::downloading && other->hostKey() == host)
            inUse += other->connectionsInUse();
    return int(inUse);
}

int DownloadManager::hostRoom(const QString &host) const
{
    return int(settings().maxConnections) - transferConnections(host) - m_probes.running(host);
}

std::shared_ptr<DownloadJob> DownloadManager::createJob(const QUrl &url, const QString &cookies, const HeaderList &headers,
                                                        const EngineSettings &current,
                                                        const std::optional<Checksum> &checksum)
{
    const QString provisional = fittedFilename(sanitizedFilename(lastPathComponent(url)), nameMaxAt(current.downloadFolder));
    std::shared_ptr<Download> download(new Download(url, provisional, 0), [](Download *record) { record->deleteLater(); });
    download->moveToThread(thread());
    download->setDestinationPath(QDir(current.downloadFolder).filePath(provisional));
    download->setSourcePage(sourcePageOf(headers));
    if (checksum)
        download->setExpectedChecksum(checksum->text());
    auto job = std::make_shared<DownloadJob>(download, cookies, headers, true, environment());
    job->setAwaitingProbe(true);
    // Named after its URL only for the list: until the probe gives it a free name it owns no
    // partial file, so a cancel or a failure before then removes none (another download's may
    // have that name).
    job->setPartialFile({}, {});
    return job;
}

void DownloadManager::applyProbe(DownloadJob &job, const ProbeResult &probe, const EngineSettings &current,
                                 const std::optional<NameFreeOnDisk> &named)
{
    Download *download = job.record();
    // A name no file and no other download of the list holds, kept from now on.
    const QString folder = current.downloadFolder;
    // One not probed yet holds no name.
    const auto heldInList = [this, folder, &job](const QString &name, bool countCompleted) {
        const QString path = QDir(folder).filePath(name);
        for (const auto &other : m_order)
            if (other.get() != &job && !other->awaitingProbe() &&
                (countCompleted || other->record()->status() != DownloadStatus::completed) &&
                other->record()->destinationPath() == path)
                return true;
        return false;
    };
    // A completed download holds its name through its file, while that is there.
    const auto taken = [&heldInList](const QString &name) { return heldInList(name, false); };
    // The first name free on disk is the first free name, unless a download of the list holds it
    // (even completed: its file may have come after the lookup) or one was completed under it
    // since the lookup.
    const auto heldSinceLookup = [this, folder, &heldInList](const QString &name) {
        return m_placedWhileNaming.contains(QDir(folder).filePath(name)) || heldInList(name, true);
    };
    const bool namedHere =
        named && named->folder == folder && named->wanted == probe.filename && !heldSinceLookup(named->name);
    const QString filename = namedHere ? named->name : freeFilename(folder, probe.filename, taken, nameMaxAt(folder));
    if (filename != probe.filename)
        m_events->report({.kind = EngineEvent::nameTaken, .download = download->id(), .name = probe.filename, .other = filename});
    const QString destination = QDir(folder).filePath(filename);
    download->setFilesize(probe.size);
    download->setSizeKnown(probe.sizeKnown);
    job.setSizeGuessed(!probe.sizeKnown);
    job.setResolvedUrl(probe.finalUrl);
    job.setValidator(probe.validator);
    // A sum the user gave wins over the server's.
    if (probe.checksum && download->expectedChecksum().isEmpty()) {
        download->setExpectedChecksum(probe.checksum->text());
        download->setChecksumStatedFor(QString::fromLatin1(probe.validator));
        m_events->report({.kind = EngineEvent::checksumStated, .download = download->id(), .name = probe.filename,
                          .other = probe.checksum->algorithmName()});
    }
    job.setPartialFile(partialPathFor(destination), {});
    job.setAwaitingProbe(false);
    download->setFilename(filename);
    download->setDestinationPath(destination);
    recordChange(job, JobChange::naming);
}

JobEnvironment DownloadManager::environment()
{
    JobEnvironment environment;
    environment.session = m_session.get();
    environment.files = m_files.get();
    environment.mainThread = this;
    environment.events = m_events;
    environment.settings = [this] { return settings(); };
    environment.retryScheduler = [this](QObject *context, int milliseconds, std::function<void()> work) {
        m_retryScheduler(context, milliseconds, std::move(work));
    };
    environment.changed = [this](const DownloadJob &job, JobChange what) { recordChange(job, what); };
    // No more connections to one host than the connection setting, across its downloads.
    // Probes, which last a round trip, are left out: they make room for transfers, not the other way.
    environment.hostHasRoom = [this](const DownloadJob &job) {
        return transferConnections(job.hostKey()) < settings().maxConnections;
    };
    environment.connectionFreed = [this](const DownloadJob &job) {
        const QString host = job.hostKey();
        for (const auto &other : QList(m_order))
            if (other.get() != &job && other->hostKey() == host)
                other->useFreeConnections();
    };
    environment.placeFreed = [this](const DownloadJob &) { applyQueueSoon(); };
    environment.finished = [this](Download *record) {
        QMetaObject::invokeMethod(this, [this, id = record->id()] { announceFinished(id); }, Qt::QueuedConnection);
    };
    return environment;
}

void DownloadManager::recordChange(const DownloadJob &job, JobChange what)
{
    if (m_persistence)
        m_persistence->changed(job, what);
}

void DownloadManager::registerJob(const std::shared_ptr<DownloadJob> &job, std::function<void(bool)> recorded)
{
    m_jobs.insert(job->record()->id(), job);
    m_order.append(job);
    if (m_persistence)
        m_persistence->track(job, false, std::move(recorded));
    else if (m_storeOpening && recorded)
        m_unrecorded.insert(job->record()->id(), std::move(recorded));  // recorded once the store is open
    else if (recorded)
        QMetaObject::invokeMethod(this, [recorded] { recorded(true); }, Qt::QueuedConnection);  // nothing is kept
    emit activeDownloadsChanged();
    emit downloadAdded(job->record());
    // Its place in the queue shows from the next turn on (many added at once: one pass).
    applyQueueSoon();
}

int DownloadManager::addDownloadRequest(const QUrl &url, const QString &checksum)
{
    const int requestId = m_nextRequestId++;
    addDownload(url, QString(), {}, [this, requestId](Download *download) { emit addDownloadFinished(requestId, download); },
                {}, parseChecksum(checksum).checksum);
    return requestId;
}

std::shared_ptr<DownloadJob> DownloadManager::jobOf(const Download *download) const
{
    return download ? m_jobs.value(download->id()) : nullptr;
}

void DownloadManager::pauseDownload(Download *download)
{
    // Only what runs or waits to run can be paused: a finished download stays as it is.
    const auto job = jobOf(download);
    if (job && (download->status() == DownloadStatus::downloading || download->status() == DownloadStatus::queued)) {
        job->pause();
        applyQueue();
    }
}

void DownloadManager::resumeDownload(Download *download)
{
    const auto job = jobOf(download);
    if (!job)
        return;
    const DownloadStatus status = download->status();
    if (status != DownloadStatus::paused && status != DownloadStatus::failed)
        return;
    download->setStatus(DownloadStatus::queued);
    recordChange(*job, JobChange::status);
    applyQueue();
}

void DownloadManager::cancelDownload(Download *download) { removeJob(download, true); }

void DownloadManager::discardDownload(Download *download) { removeJob(download, false); }

void DownloadManager::removeJob(Download *download, bool announce)
{
    auto job = jobOf(download);
    if (!job)
        return;
    job->cancel(announce);
    if (m_persistence)
        m_persistence->forget(download->id());
    m_jobs.remove(download->id());
    m_order.removeAll(job);
    m_started.remove(download->id());
    m_startNow.remove(download->id());
    emit activeDownloadsChanged();
    applyQueue();
}

void DownloadManager::announceFinished(const QUuid &id)
{
    Download *registered = download(id);
    if (!registered)
        return;
    emit downloadFinished(registered);
    if (m_namingsUnderWay > 0 && registered->status() == DownloadStatus::completed)
        m_placedWhileNaming.insert(registered->destinationPath());
    if (registered->status() == DownloadStatus::completed && settings().autoRemoveCompleted) {
        m_events->report({.kind = EngineEvent::completedRemoved, .download = id, .name = registered->filename()});
        removeDownload(registered);
    }
    // Its place goes to the next queued download.
    applyQueueSoon();
}

void DownloadManager::removeDownload(Download *download)
{
    if (!jobOf(download))
        return;
    if (download->status() == DownloadStatus::completed || download->status() == DownloadStatus::failed)
        removeFromList(download);
    else
        cancelDownload(download);
}

void DownloadManager::removeFromList(Download *download)
{
    auto job = jobOf(download);
    if (!job)
        return;
    const DownloadStatus status = download->status();
    if (status == DownloadStatus::failed) {
        removeJob(download, false);
        return;
    }
    if (status != DownloadStatus::completed)
        return;
    if (m_persistence)
        m_persistence->forget(download->id());
    m_jobs.remove(download->id());
    m_order.removeAll(job);
    emit activeDownloadsChanged();
}

void DownloadManager::clearCompleted()
{
    // While the jobs live: their last records go first, so their rows read completed.
    if (m_persistence)
        m_persistence->forgetCompleted();
    bool changed = false;
    for (auto it = m_order.begin(); it != m_order.end();) {
        if ((*it)->record()->status() != DownloadStatus::completed) {
            ++it;
            continue;
        }
        m_jobs.remove((*it)->record()->id());
        it = m_order.erase(it);
        changed = true;
    }
    if (changed)
        emit activeDownloadsChanged();
}

void DownloadManager::releaseStore()
{
    m_storeReleased = true;
    if (!m_persistence)
        return;
    m_persistence->flush();
    m_persistence->detach();
    m_persistence.reset();
    emit storeChanged();
}

void DownloadManager::flushStore()
{
    if (m_persistence)
        m_persistence->flush();
}

void DownloadManager::removeDownloadsWithMissingFiles()
{
    if (!settings().autoRemoveDeleted)
        return;
    for (Download *download : downloads()) {
        if (download->status() != DownloadStatus::completed || QFileInfo::exists(download->destinationPath()))
            continue;
        m_events->report({.kind = EngineEvent::missingFileRemoved, .download = download->id(), .name = download->filename()});
        removeDownload(download);
    }
}

QMap<QUuid, Download *> DownloadManager::activeDownloads() const
{
    QMap<QUuid, Download *> result;
    for (auto it = m_jobs.cbegin(); it != m_jobs.cend(); ++it)
        result.insert(it.key(), it.value()->record());
    return result;
}

QList<Download *> DownloadManager::downloads() const
{
    QList<Download *> result;
    result.reserve(m_order.size());
    for (const auto &job : m_order)
        result.append(job->record());
    return result;
}

Download *DownloadManager::download(const QUuid &id) const
{
    const auto job = m_jobs.value(id);
    return job ? job->record() : nullptr;
}

const DownloadJob *DownloadManager::job(const QUuid &id) const { return m_jobs.value(id).get(); }

void DownloadManager::updateGlobalSpeed()
{
    for (const auto &job : m_order) {
        job->checkSlowConnections();
        job->checkReceiving();
    }
    replaceStalledConnections();
    applySettings();
    // A changed limit, or the schedule's window opening or closing.
    applyQueue();
    // Every rate at the same moment of the same clock.
    const qint64 now = SpeedEstimator::steadyNowMs();
    double total = 0.0;
    for (const auto &job : m_order) {
        if (job->record()->status() != DownloadStatus::downloading)
            continue;
        job->speed().publish(now);
        total += job->record()->speed();
    }
    if (total != m_globalSpeed) {
        m_globalSpeed = total;
        emit globalSpeedChanged();
    }
}
