// The manager's queue: which downloads run, their order among the queued ones, the operations
// on it (move, start now, pause and resume all), and what the downloads of one host share.
#include "DownloadJob.h"
#include "DownloadManager.h"
#include "DownloadQueue.h"
#include "HostConnections.h"
#include "JobPersistence.h"
#include "model/SpeedEstimator.h"
#include "transfer/TransferSession.h"

#include <algorithm>

namespace {
QueueStanding standingOf(const DownloadJob &job)
{
    switch (job.record()->status()) {
    case DownloadStatus::downloading:
        return job.finishing() ? QueueStanding::finishing : QueueStanding::running;
    case DownloadStatus::queued:
        return job.awaitingProbe() ? QueueStanding::probing : QueueStanding::waiting;
    default:
        return QueueStanding::stopped;
    }
}

bool isQueued(const DownloadJob &job) { return job.record()->status() == DownloadStatus::queued; }
}

void DownloadManager::setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

void DownloadManager::applyQueue()
{
    const EngineSettings current = settings();
    // One pass over the list: stopped and finished downloads take no part beyond losing a start-now
    // mark and a position; the passes below go over what runs or waits only.
    // Held by m_order until the first start below, which may take a job out of it.
    struct Live {
        DownloadJob *job;
        QUuid id;
        QueueStanding standing;
    };
    QList<Live> live;
    QList<QueueEntry> entries;
    live.reserve(m_order.size());
    entries.reserve(m_order.size());
    const bool anyStartNow = !m_startNow.isEmpty();
    for (const auto &job : std::as_const(m_order)) {
        Download *record = job->record();
        const QueueStanding standing = standingOf(*job);
        if (standing == QueueStanding::stopped) {
            if (anyStartNow)
                m_startNow.remove(record->id());
            record->setQueuePosition(0);
            continue;
        }
        const QUuid id = record->id();
        live.append({job.get(), id, standing});
        entries.append({id, standing, anyStartNow && m_startNow.contains(id)});
    }
    // The local time only matters to a schedule.
    const bool windowOpen =
        !current.schedule.enabled || current.schedule.isOpenAt(m_clock ? m_clock() : QDateTime::currentDateTime());
    const QueueDecision decision = decideQueue(entries, current.maxActiveDownloads, windowOpen);
    const QSet<QUuid> heldBack(decision.holdBack.begin(), decision.holdBack.end());
    for (const QUuid &id : decision.holdBack) {
        const auto job = m_jobs.value(id);
        // Stopped by the window, it waits for the next one in its place.
        job->pause();
        job->record()->setStatus(DownloadStatus::queued);
        recordChange(*job, JobChange::status);
    }
    const auto runs = [&heldBack](const Live &each) {
        return each.standing == QueueStanding::running && !heldBack.contains(each.id);
    };
    // Every download of a host runs on one of its connections at least: one starts only while its
    // host runs fewer downloads than it has connections (unless started now); the others keep
    // their place until one ends. The running ones' shares make room for it as their pieces end.
    QHash<QString, int> hostRuns;
    for (const Live &each : std::as_const(live))
        if (each.standing == QueueStanding::running)
            ++hostRuns[each.job->hostKey()];
    QList<QUuid> toStart;
    for (const QUuid &id : decision.start) {
        int &running = hostRuns[m_jobs.value(id)->hostKey()];
        if (running >= current.maxConnections && !m_startNow.contains(id))
            continue;
        ++running;
        toStart.append(id);
    }
    // Queued after this: what waits and does not start now, and what the window stopped.
    const QSet<QUuid> starting(toStart.begin(), toStart.end());
    int position = 0;
    for (const Live &each : std::as_const(live)) {
        const bool waits = each.standing == QueueStanding::waiting || each.standing == QueueStanding::probing;
        const bool queued = (waits && !starting.contains(each.id)) || heldBack.contains(each.id);
        each.job->record()->setQueuePosition(queued ? ++position : 0);
    }
    // The host's connections shared among what runs now, in the list's order.
    QHash<QString, QList<DownloadJob *>> byHost;
    for (const Live &each : std::as_const(live))
        if (runs(each) || starting.contains(each.id))
            byHost[each.job->hostKey()].append(each.job);
    QHash<QUuid, int> share;
    for (const auto &jobs : std::as_const(byHost)) {
        QList<int> wants;
        for (const auto &job : jobs)
            wants.append(job->connectionsWanted(current.maxConnections));
        const QList<int> shares = shareConnections(int(current.maxConnections), wants);
        for (qsizetype i = 0; i < jobs.size(); ++i)
            share.insert(jobs[i]->record()->id(), std::max(1, shares[i]));
    }
    for (const QUuid &id : std::as_const(toStart)) {
        const auto job = m_jobs.value(id);
        if (m_started.contains(id)) {
            job->resume(share.value(id, int(current.maxConnections)));
        } else {
            m_started.insert(id);
            job->start(share.value(id, int(current.maxConnections)));
        }
    }
    for (auto it = share.cbegin(); it != share.cend(); ++it)
        if (const auto job = m_jobs.value(it.key()); job && !starting.contains(it.key()))
            job->setConnectionBudget(it.value());
    // Connections a finished, paused or cancelled download let go go to the host's next ones
    // (this runs after each of those, and at every tick).
    const QList<std::shared_ptr<DownloadJob>> order = m_order;
    for (const auto &job : order)
        if (job->record()->status() == DownloadStatus::downloading)
            job->useFreeConnections();
    // And to probes waiting for one.
    m_probes.pump([this](const QString &host) { return hostRoom(host); });
}

void DownloadManager::applyQueueSoon()
{
    if (std::exchange(m_queuePassPosted, true))
        return;
    QMetaObject::invokeMethod(this, [this] {
        m_queuePassPosted = false;
        applyQueue();
    }, Qt::QueuedConnection);
}

void DownloadManager::applyQueueAfterProbe(DownloadJob &probed)
{
    const int limit = std::clamp(settings().maxActiveDownloads, kMinActiveDownloads, kMaxActiveDownloads);
    int running = 0;
    for (const auto &job : std::as_const(m_order))
        if (standingOf(*job) == QueueStanding::running)
            ++running;
    if (running < limit || m_startNow.contains(probed.record()->id()))
        applyQueue();
    if (probed.record()->status() == DownloadStatus::queued)
        probed.prepareWhileQueued();
}

void DownloadManager::moveInQueue(Download *download, QueueMove move)
{
    const auto job = jobOf(download);
    if (!job || !isQueued(*job))
        return;
    QList<qsizetype> places;  // of the queued downloads in m_order
    for (qsizetype i = 0; i < m_order.size(); ++i)
        if (isQueued(*m_order[i]))
            places.append(i);
    const qsizetype at = places.indexOf(m_order.indexOf(job));
    qsizetype to = at;
    switch (move) {
    case QueueMove::up: to = std::max<qsizetype>(0, at - 1); break;
    case QueueMove::down: to = std::min<qsizetype>(places.size() - 1, at + 1); break;
    case QueueMove::top: to = 0; break;
    case QueueMove::bottom: to = places.size() - 1; break;
    }
    if (to == at)
        return;
    // It takes the place of the queued download it passes; the others keep theirs.
    const qsizetype target = places[to];
    m_order.removeAt(places[at]);
    m_order.insert(target, job);
    if (m_persistence) {
        QList<QUuid> order;
        for (const auto &each : m_order)
            order.append(each->record()->id());
        m_persistence->setOrder(order);
    }
    emit activeDownloadsChanged();
    applyQueue();
}

void DownloadManager::startNow(Download *download)
{
    const auto job = jobOf(download);
    if (!job || !isQueued(*job))
        return;
    m_startNow.insert(download->id());
    applyQueue();
}

void DownloadManager::pauseAll()
{
    for (const auto &job : QList(m_order)) {
        const DownloadStatus status = job->record()->status();
        if (status == DownloadStatus::downloading || status == DownloadStatus::queued)
            job->pause();
    }
    applyQueue();
}

void DownloadManager::resumeAll()
{
    for (const auto &job : m_order)
        if (job->record()->status() == DownloadStatus::paused) {
            job->record()->setStatus(DownloadStatus::queued);
            recordChange(*job, JobChange::status);
        }
    applyQueue();
}

void DownloadManager::replaceStalledConnections()
{
    // Under a speed limit transfers wait their turn for bytes: silence is no stall then.
    if (settings().speedLimitBytesPerSecond > 0)
        return;
    const double idleSeconds = m_session->configuration().transferIdleTimeout;
    const qint64 idleLimitMs = idleSeconds > 0 ? qint64(std::max(1.0, idleSeconds) * 1000) : 0;
    // Whether a host still sends: the last byte of any of its downloads, finished ones too.
    QHash<QString, qint64> hostLastByte;
    for (const auto &job : std::as_const(m_order)) {
        const QString host = job->hostKey();
        hostLastByte.insert(host, std::max(hostLastByte.value(host, -1), job->lastByteMs()));
    }
    const qint64 now = SpeedEstimator::steadyNowMs();
    for (const auto &job : QList(m_order))
        job->replaceStalledConnections(hostLastByte.value(job->hostKey(), -1), idleLimitMs, now);
}
