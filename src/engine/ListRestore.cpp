// The list kept in the store: restoring it at launch, in its order, and the files no kept
// download owns.
#include "DownloadManager.h"

#include "DownloadJob.h"
#include "ExpiredLink.h"
#include "FileOperations.h"
#include "JobPersistence.h"
#include "EngineEvents.h"
#include "OrphanFiles.h"
#include "PartialFile.h"
#include "ProxySettings.h"
#include "StoredForm.h"
#include "store/DownloadStore.h"
#include "transfer/TransferSession.h"

#include <QFileInfo>
#include <QPointer>

void DownloadManager::useStore(DownloadStore *store, std::function<void(const StoreOpening &)> restored,
                               std::function<bool(const StoredDownload &)> accept,
                               std::function<bool(const StoredDownload &)> heldBack)
{
    if (!store || m_persistence || m_storeOpening)
        return;
    m_storeOpening = true;
    store->open(this, [this, store, restored = std::move(restored), accept = std::move(accept),
                        heldBack = std::move(heldBack)](const StoreOpening &opening) {
        m_storeOpening = false;
        if (m_storeReleased || !opening.ok) {
            // Nothing is kept: what waited to be recorded goes on as it would without a store.
            for (auto &recorded : std::exchange(m_unrecorded, {}))
                recorded(true);
        }
        if (m_storeReleased)
            return;
        if (!opening.ok) {
            m_events->report({.kind = EngineEvent::listNotUsed, .message = opening.error});
        } else {
            m_persistence = std::make_unique<JobPersistence>(*store);
            connect(store, &DownloadStore::failed, m_persistence.get(),
                    [events = m_events](const QString &message) { reportEvent(events, {.kind = EngineEvent::listNotSaved, .message = message}); });
            // Downloads added while the store was opening come after the kept list, and are kept too.
            const QList<std::shared_ptr<DownloadJob>> addedMeanwhile = std::exchange(m_order, {});
            restoreList(opening, accept, heldBack);
            for (const auto &job : addedMeanwhile) {
                m_order.append(job);
                m_persistence->track(job, false, m_unrecorded.take(job->record()->id()));
            }
            // Added and removed again meanwhile.
            for (auto &recorded : std::exchange(m_unrecorded, {}))
                recorded(false);
            if (!addedMeanwhile.isEmpty())
                emit activeDownloadsChanged();
            emit storeChanged();
        }
        if (restored)
            restored(opening);
    });
}

void DownloadManager::restoreList(const StoreOpening &opening, const std::function<bool(const StoredDownload &)> &accept,
                                  const std::function<bool(const StoredDownload &)> &heldBack)
{
    QSet<QString> ownedIds;
    QStringList unownedPartials;
    QList<std::shared_ptr<DownloadJob>> toStart;
    // Restored downloads go through the proxy of today's settings, never quietly direct.
    const EngineSettings current = settings();
    const ProxyChoice proxy = chooseProxy(current.proxyEnabled, current.proxyURL);
    // Rows that do not validate stay in the file, and so do the files named after them.
    for (const SkippedRow &row : opening.skipped) {
        QString shownId = row.id.left(64);
        for (QChar &c : shownId)
            if (!c.isPrint())
                c = QChar::ReplacementCharacter;
        m_events->report({.kind = EngineEvent::listEntrySkipped, .name = shownId, .message = row.reason});
        ownedIds.insert(row.id);
    }
    // Partial names the kept downloads use, to tell whose a file beside them is.
    QHash<QString, int> partialUsers;
    for (const StoredDownload &kept : opening.downloads)
        ++partialUsers[storedPartialPath(kept)];
    for (const auto &job : std::as_const(m_jobs))
        ++partialUsers[job->partialPath()];
    for (const StoredDownload &kept : opening.downloads) {
        const QString idText = kept.id.toString(QUuid::WithoutBraces).toUpper();
        ownedIds.insert(idText);
        if (accept && !accept(kept))
            continue;
        if (m_jobs.contains(kept.id))
            continue;
        const QString partial = storedPartialPath(kept);
        // Killed between its probe and the record of it: a partial file of ours that no other kept
        // download names holds none of its bytes (none were recorded) and goes, so the probe finds
        // its name free again.
        if (kept.awaitingProbe && kept.status != DownloadStatus::completed && partialUsers.value(partial) == 1 && !accept)
            removePartialFiles(partial);
        StoredDownload stored = kept;
        // Killed between the move into place and recording it: the file is there, whole.
        if (stored.status != DownloadStatus::completed && stored.size > 0 && !OwnFiles::entryExists(partial) &&
            fileSizeAt(stored.destination) == stored.size && stored.durableBytes() > 0) {
            stored.status = DownloadStatus::completed;
            stored.finishedAt = QDateTime::currentDateTime();
        }
        if (heldBack && stored.status != DownloadStatus::completed && stored.status != DownloadStatus::failed &&
            heldBack(stored))
            stored.status = DownloadStatus::paused;
        // While the finished file holds the name, no other download writes beside it under it.
        if (stored.status == DownloadStatus::completed && fileSizeAt(stored.destination) >= 0) {
            unownedPartials.append(partialPathFor(stored.destination));
            if (partial != unownedPartials.last())
                unownedPartials.append(partial);
        }
        auto record = restoredRecord(stored, partial);
        record->moveToThread(thread());
        record->setSourcePage(sourcePageOf(stored.headers));
        auto job = std::make_shared<DownloadJob>(record, stored.cookies, stored.headers, stored.size < 0, environment());
        job->setResolvedUrl(stored.finalUrl);
        job->setProxy(proxy.url);
        job->setValidator(stored.validator.toLatin1());
        job->setPartialFile(partial, storedPartialIdentity(stored));
        job->setKeptFromEarlierRun();
        job->setAwaitingProbe(stored.awaitingProbe && stored.status != DownloadStatus::completed);
        m_jobs.insert(record->id(), job);
        m_order.append(job);
        // A corrected status is recorded at once.
        m_persistence->track(job, stored.status == kept.status);
        if (record->status() == DownloadStatus::queued)
            toStart.append(job);
    }
    // Only the whole list knows every owner: a picked part of it removes nothing.
    const QStringList removed =
        accept ? QStringList() : removeOrphanFiles(m_session->temporaryDirectory(), ownedIds, unownedPartials);
    for (const QString &path : removed)
        m_events->report({.kind = EngineEvent::orphanRemoved, .name = QFileInfo(path).fileName()});
    // Restored, not added: nothing opens for them as for a new download.
    if (!opening.downloads.isEmpty())
        emit activeDownloadsChanged();
    for (const auto &job : toStart) {
        if (!proxy.error.isEmpty()) {
            job->refuse(proxy.error);
            continue;
        }
        m_events->report({.kind = EngineEvent::continuing, .download = job->record()->id(), .name = job->record()->filename(),
                          .bytes = job->record()->downloadedBytes()});
        // Accepted before the server was asked: asked now.
        if (job->awaitingProbe())
            probeAndStart(job, proxy.url, {});
    }
    // They go on in their kept order, as many at once as the queue lets run.
    applyQueue();
}
