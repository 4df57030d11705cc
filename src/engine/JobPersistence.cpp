#include "JobPersistence.h"

#include "DownloadJob.h"
#include "StoredForm.h"
#include "store/DownloadStore.h"
#include "transfer/SerialQueue.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace {
// Flushes the file's data to the disk; false when it is gone, not the job's, or cannot be synced.
bool syncData(const QString &path, const FileIdentity &identity)
{
    const int fd = OwnFiles::openOwn(path, O_RDONLY, identity);
    if (fd < 0)
        return false;
    const bool synced = ::fdatasync(fd) == 0;
    ::close(fd);
    return synced;
}

struct RangeOnDisk {
    qint64 start = 0;
    qint64 bytes = 0;
};
}  // namespace

struct JobPersistence::Followed {
    std::weak_ptr<DownloadJob> job;
    bool progressed = false;  // bytes counted since the last round
    bool savePending = false;  // its state changed since its last record
    // What is known to be on disk per range; read and written only by steps on the sync thread.
    std::shared_ptr<QHash<int, RangeOnDisk>> onDisk = std::make_shared<QHash<int, RangeOnDisk>>();
};

JobPersistence::JobPersistence(DownloadStore &store, QObject *parent)
    : QObject(parent), m_store(store), m_syncThread(std::make_unique<SerialQueue>("store-sync"))
{
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &JobPersistence::recordProgress);
    m_timer.start();
}

JobPersistence::~JobPersistence()
{
    savePending();
    detach();
    m_syncThread->drain();
    m_store.flush();
}

void JobPersistence::post(std::function<void()> step) { m_syncThread->post(std::move(step)); }

void JobPersistence::track(const std::shared_ptr<DownloadJob> &job, bool known, std::function<void(bool)> recorded)
{
    savePending();
    auto followed = std::make_shared<Followed>();
    followed->job = job;
    if (known) {
        for (const StoredChunk &chunk : storedForm(*job).chunks)
            followed->onDisk->insert(chunk.index, {chunk.start, chunk.durableBytes});
    }
    m_followed.insert(job->record()->id(), followed);
    if (!known)
        saveNow(*job, *followed, std::move(recorded));
}

void JobPersistence::changed(const DownloadJob &job, JobChange what)
{
    const auto it = m_followed.find(job.record()->id());
    if (it == m_followed.end() || it.value()->job.lock().get() != &job)
        return;
    Followed &followed = **it;
    if (what == JobChange::progress) {
        followed.progressed = true;
        return;
    }
    // A start, say, names its status, version and partial file at once: one record for them all.
    if (std::exchange(followed.savePending, true))
        return;
    if (m_pendingSaves.isEmpty())
        QMetaObject::invokeMethod(this, &JobPersistence::savePending, Qt::QueuedConnection);
    m_pendingSaves.append(job.record()->id());
}

void JobPersistence::savePending()
{
    for (const QUuid &id : std::exchange(m_pendingSaves, {})) {
        const auto it = m_followed.constFind(id);
        if (it == m_followed.cend() || !std::exchange(it.value()->savePending, false))
            continue;
        if (const auto job = it.value()->job.lock())
            saveNow(*job, *it.value());
    }
}

void JobPersistence::saveNow(const DownloadJob &job, Followed &followed, std::function<void(bool)> recorded)
{
    StoredDownload shape = storedForm(job);
    if (recorded) {
        // A new download's first record: nothing of it is on disk yet, so no sync comes first, and
        // it is written at once, ahead of the syncs under way, for whoever waits on it (the browser).
        for (StoredChunk &chunk : shape.chunks)
            chunk.durableBytes = 0;
        m_store.save(shape, this, std::move(recorded));
        return;
    }
    // The record's counts bound what is on disk; the synced counts bound what is recorded.
    post([store = &m_store, shape = std::move(shape), onDisk = followed.onDisk]() mutable {
        QHash<int, RangeOnDisk> kept;
        for (StoredChunk &chunk : shape.chunks) {
            const auto known = onDisk->value(chunk.index, RangeOnDisk{chunk.start, 0});
            const qint64 synced = known.start == chunk.start ? known.bytes : 0;
            chunk.durableBytes = std::min(chunk.durableBytes, synced);
            kept.insert(chunk.index, {chunk.start, chunk.durableBytes});
        }
        *onDisk = kept;
        store->save(shape);
    });
}

void JobPersistence::recordProgress()
{
    savePending();
    for (auto it = m_followed.cbegin(); it != m_followed.cend(); ++it) {
        const auto job = it.value()->job.lock();
        // Paused or failed: synced once after its last bytes.
        if (!job || !std::exchange(it.value()->progressed, false) || job->record()->status() == DownloadStatus::completed)
            continue;
        const StoredDownload now = storedForm(*job);
        post([store = &m_store, now, path = job->partialPath(), identity = job->partialIdentity(),
              onDisk = it.value()->onDisk] {
            if (!syncData(path, identity))
                return;
            for (const StoredChunk &chunk : now.chunks) {
                auto known = onDisk->find(chunk.index);
                if (known == onDisk->end() || known->start != chunk.start || known->bytes == chunk.durableBytes)
                    continue;
                known->bytes = chunk.durableBytes;
                store->recordProgress(now.id, chunk.index, chunk.durableBytes);
            }
        });
    }
}

void JobPersistence::forget(const QUuid &id)
{
    savePending();
    m_followed.remove(id);
    post([store = &m_store, id] { store->remove(id); });
}

void JobPersistence::forgetCompleted()
{
    savePending();
    for (auto it = m_followed.begin(); it != m_followed.end();) {
        const auto job = it.value()->job.lock();
        if (job && job->record()->status() != DownloadStatus::completed) {
            ++it;
            continue;
        }
        it = m_followed.erase(it);
    }
    post([store = &m_store] { store->removeCompleted(); });
}

void JobPersistence::setOrder(const QList<QUuid> &order)
{
    savePending();
    post([store = &m_store, order] { store->setOrder(order); });
}

void JobPersistence::detach()
{
    m_pendingSaves.clear();
    m_timer.stop();
    m_followed.clear();
}

void JobPersistence::flush()
{
    recordProgress();
    m_syncThread->drain();
    m_store.flush();
}
