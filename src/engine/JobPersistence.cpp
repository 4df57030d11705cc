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
    StoredDownload saved;  // as last recorded, progress aside
    QList<StoredChunk> posted;  // the counts last handed to a sync
    QList<QMetaObject::Connection> connections;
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
    detach();
    m_syncThread->drain();
    m_store.flush();
}

void JobPersistence::post(std::function<void()> step) { m_syncThread->post(std::move(step)); }

void JobPersistence::track(const std::shared_ptr<DownloadJob> &job, bool known, std::function<void(bool)> recorded)
{
    auto followed = std::make_shared<Followed>();
    followed->job = job;
    const Download *record = job->record();
    if (known) {
        followed->saved = storedForm(*job);
        for (const StoredChunk &chunk : followed->saved.chunks)
            followed->onDisk->insert(chunk.index, {chunk.start, chunk.durableBytes});
    }
    m_followed.insert(record->id(), followed);
    auto changed = [this, id = record->id()] {
        if (auto it = m_followed.find(id); it != m_followed.end())
            saveNow(**it);
    };
    for (auto signal : {&Download::statusChanged, &Download::chunksChanged, &Download::filesizeChanged,
                        &Download::filenameChanged, &Download::destinationPathChanged, &Download::errorMessageChanged,
                        &Download::sizeKnownChanged})
        followed->connections.append(connect(record, signal, this, changed));
    if (!known)
        saveNow(*followed, std::move(recorded));
}

void JobPersistence::saveNow(Followed &followed, std::function<void(bool)> recorded)
{
    const auto job = followed.job.lock();
    if (!job)
        return;
    StoredDownload shape = storedForm(*job);
    StoredDownload previous = followed.saved;
    // Progress is not a change of state: compare without it.
    for (StoredChunk &chunk : previous.chunks)
        chunk.durableBytes = 0;
    StoredDownload bare = shape;
    for (StoredChunk &chunk : bare.chunks)
        chunk.durableBytes = 0;
    bare.listOrder = previous.listOrder = -1;
    if (bare == previous && followed.saved.id == shape.id)
        return;
    followed.saved = shape;
    // The step changes a plan of its own, shared with no other thread.
    StoredDownload forStore = shape;
    forStore.chunks = QList<StoredChunk>(shape.chunks.cbegin(), shape.chunks.cend());
    if (recorded) {
        // A new download's first record: nothing of it is on disk yet, so no sync comes first, and
        // it is written at once, ahead of the syncs under way, for whoever waits on it (the browser).
        for (StoredChunk &chunk : forStore.chunks)
            chunk.durableBytes = 0;
        m_store.save(forStore, this, std::move(recorded));
        return;
    }
    // The record's counts bound what is on disk; the synced counts bound what is recorded.
    post([store = &m_store, shape = std::move(forStore), onDisk = followed.onDisk]() mutable {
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
    for (auto it = m_followed.cbegin(); it != m_followed.cend(); ++it) {
        const auto job = it.value()->job.lock();
        if (!job || job->record()->status() == DownloadStatus::completed)
            continue;
        // A new validator or URL is recorded before progress made under it.
        saveNow(*it.value());
        const StoredDownload now = storedForm(*job);
        // Paused or failed: synced once after its last bytes.
        if (now.chunks == it.value()->posted)
            continue;
        it.value()->posted = now.chunks;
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

void JobPersistence::recordState(const QUuid &id)
{
    if (auto it = m_followed.find(id); it != m_followed.end())
        saveNow(**it);
}

void JobPersistence::forget(const QUuid &id)
{
    if (const auto followed = m_followed.take(id))
        for (const auto &connection : followed->connections)
            disconnect(connection);
    post([store = &m_store, id] { store->remove(id); });
}

void JobPersistence::forgetCompleted()
{
    for (auto it = m_followed.begin(); it != m_followed.end();) {
        const auto job = it.value()->job.lock();
        if (job && job->record()->status() != DownloadStatus::completed) {
            ++it;
            continue;
        }
        for (const auto &connection : it.value()->connections)
            disconnect(connection);
        it = m_followed.erase(it);
    }
    post([store = &m_store] { store->removeCompleted(); });
}

void JobPersistence::setOrder(const QList<QUuid> &order)
{
    post([store = &m_store, order] { store->setOrder(order); });
}

void JobPersistence::detach()
{
    m_timer.stop();
    for (const auto &followed : std::as_const(m_followed))
        for (const auto &connection : followed->connections)
            disconnect(connection);
    m_followed.clear();
}

void JobPersistence::flush()
{
    recordProgress();
    m_syncThread->drain();
    m_store.flush();
}
