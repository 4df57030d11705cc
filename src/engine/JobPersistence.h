// Keeps the store in step with the registry's jobs. The job and the manager say what changed
// (JobChange) as they change it: a change of state (status, chunk plan, size, naming, the version
// and URL a download's bytes are of, its partial file) is recorded at the end of the event loop's
// turn, one record for all of a job's changes in it, ahead of anything asked of the store after
// them; progress once a
// second, and only after the partial file has been synced, so the recorded progress never
// exceeds what is on disk. Syncing and recording run in order on a thread of their own, never on
// the main thread or the transfer threads: a record never follows progress of an older plan.
//
// Threads: every method runs on the main thread; the sync steps on the sync thread.
#pragma once

#include "JobChange.h"
#include "store/StoredDownload.h"

#include <QHash>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

class DownloadJob;
class DownloadStore;
class SerialQueue;

class JobPersistence : public QObject {
    Q_OBJECT
public:
    JobPersistence(DownloadStore &store, QObject *parent = nullptr);
    // Waits for the syncs under way and writes what is gathered.
    ~JobPersistence() override;

    DownloadStore &store() const { return m_store; }

    // Records the job now and follows it. `known`: it is in the store already, with this much on
    // disk for each range. `recorded` (for a job not known) runs on the main thread once its
    // record is in the file, with false when it could not be written.
    void track(const std::shared_ptr<DownloadJob> &job, bool known = false,
               std::function<void(bool written)> recorded = {});
    // `what` changed of a followed job: state is recorded at the end of this turn (or before the
    // next thing asked of the store), in the order of each job's first change; progress is synced
    // and recorded at the next round. A job not followed is not recorded.
    void changed(const DownloadJob &job, JobChange what);
    // Takes the download out of the store.
    void forget(const QUuid &id);
    void forgetCompleted();
    void setOrder(const QList<QUuid> &order);
    // Stops following every job (the registry is going); what was recorded stays.
    void detach();
    // Syncs and records every download's progress now, and waits until it is in the file.
    void flush();

private:
    struct Followed;
    void saveNow(const DownloadJob &job, Followed &followed, std::function<void(bool written)> recorded = {});
    // Records the jobs changed since the last time.
    void savePending();
    void recordProgress();
    void post(std::function<void()> step);

    DownloadStore &m_store;
    QHash<QUuid, std::shared_ptr<Followed>> m_followed;
    QList<QUuid> m_pendingSaves;  // changed this turn, in the order of their first change
    std::unique_ptr<SerialQueue> m_syncThread;  // steps run in the order they were posted
    QTimer m_timer;
};
