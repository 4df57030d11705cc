/*
 * Hands each change of the download list to a StoreWorker on a thread of its own, as work queued
 * in call order. Saves are numbered by PendingSaves under a lock, so that the worker's thread can
 * skip one that a newer save replaces. Progress takes another path: it gathers in a table with its
 * own mutex until the worker writes it. Results go back queued to the context's thread, while
 * flush() and the destructor block until the queue has reached their work.
 */
#include "DownloadStore.h"

#include "StoreLocation.h"
#include "StoreRecords.h"
#include "StoreWorker.h"

#include <QMetaObject>
#include <QPointer>

#include <QHash>

#include <condition_variable>
#include <mutex>

// The newest save asked for of each download, shared by the callers' threads and the store's.
struct PendingSaves {
    struct Turn {
        quint64 number = 0;
        quint64 era = 0;  // how many other writes were asked for before it
    };
    std::mutex mutex;
    quint64 saves = 0;
    // Goes up with each removal or reordering, so two saves with the same era have no such write
    // between them.
    quint64 era = 0;
    QHash<QUuid, Turn> newest;  // guarded by mutex

    // Numbers the save and posts it, in one step: the store runs them in the order numbered.
    void post(const QUuid &id, const std::function<void(Turn)> &postTurn)
    {
        // The lock is held across the posting too. Otherwise two threads could take numbers 1 and
        // 2 but queue them as 2 and 1, and the older record would be written last.
        std::lock_guard lock(mutex);
        const Turn turn{++saves, era};
        newest.insert(id, turn);
        postTurn(turn);
    }
    void postOther(const std::function<void()> &postWrite)
    {
        std::lock_guard lock(mutex);
        ++era;
        postWrite();
    }
    // True when a newer save of `id` follows with nothing else between; the newest one forgets it.
    bool superseded(const QUuid &id, Turn turn)
    {
        // Saves 1 and 2 of one download in era 0: turn 1 finds number 2 with the same era and is
        // skipped; turn 2 finds itself, is erased and gets written. With a removal between them,
        // the second has era 1, so turn 1 is written as well.
        std::lock_guard lock(mutex);
        const auto found = newest.constFind(id);
        if (found == newest.constEnd())
            return false;
        if (found->number == turn.number) {
            newest.erase(found);
            return false;
        }
        return found->number > turn.number && found->era == turn.era;
    }
};

DownloadStore::DownloadStore(const QString &path, QObject *parent)
    : QObject(parent),
      m_path(path.isEmpty() ? StoreLocation::defaultPath() : path),
      m_pending(std::make_unique<PendingProgress>()),
      m_saves(std::make_shared<PendingSaves>())
{
    m_thread.setObjectName(QStringLiteral("DownloadStore"));
    m_worker = new StoreWorker(m_path, *m_pending, defaultProgressIntervalMs);
    // The worker has no parent, since moveToThread() refuses an object that has one.
    m_worker->moveToThread(&m_thread);
    connect(m_worker, &StoreWorker::failed, this, &DownloadStore::failed);
    m_thread.start();
}

DownloadStore::~DownloadStore()
{
    // The order matters: closing runs on the store's thread after all work queued earlier, and the
    // worker is deleted only once that thread has ended and can no longer use it.
    runAndWait([worker = m_worker] { worker->close(); });
    m_thread.quit();
    m_thread.wait();
    delete m_worker;
}

void DownloadStore::post(std::function<void()> work)
{
    QMetaObject::invokeMethod(m_worker, std::move(work), Qt::QueuedConnection);
}

void DownloadStore::postAfterSaves(std::function<void()> work)
{
    // Capturing by reference is sound because postOther() calls the lambda before it returns.
    m_saves->postOther([&] { post(std::move(work)); });
}

void DownloadStore::runAndWait(const std::function<void()> &work)
{
    // A std::mutex hand-over (not Qt's blocking call) so that ThreadSanitizer sees what happened before.
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    post([&] {
        work();
        // The notification is sent with the lock held: the condition variable lives on the waiting
        // caller's stack, and that caller could otherwise wake, return and destroy it before
        // notify_one() is done.
        const std::lock_guard lock(mutex);
        done = true;
        finished.notify_one();
    });
    std::unique_lock lock(mutex);
    // The condition covers work that finished before the wait began, as well as spurious wake-ups.
    finished.wait(lock, [&] { return done; });
}

void DownloadStore::dropPendingProgress(const QUuid &id)
{
    QMutexLocker lock(&m_pending->mutex);
    m_pending->byDownload.remove(id);
}

void DownloadStore::open(QObject *context, std::function<void(const StoreOpening &)> done)
{
    post([worker = m_worker, context = QPointer<QObject>(context), done = std::move(done)] {
        const StoreOpening opening = worker->open();
        if (context)
            QMetaObject::invokeMethod(context.data(), [done, opening] { done(opening); }, Qt::QueuedConnection);
    });
}

void DownloadStore::save(const StoredDownload &download, QObject *context, std::function<void(bool)> committed)
{
    // Progress gathered earlier is older than this record and would overwrite it if written later;
    // progress recorded after this line is kept.
    dropPendingProgress(download.id);
    m_saves->post(download.id, [&](PendingSaves::Turn turn) {
        // The test below calls superseded() even when a callback is given, because that call also
        // takes the newest entry out of the table.
        post([worker = m_worker, saves = m_saves, turn, download, context = QPointer<QObject>(context),
              committed = std::move(committed)] {
            // Someone waits on this one: it is written in any case.
            if (saves->superseded(download.id, turn) && !committed)
                return;
            std::function<void(bool)> done;
            if (committed)
                done = [context, committed](bool written) {
                    if (context)
                        QMetaObject::invokeMethod(context.data(), [committed, written] { committed(written); },
                                                  Qt::QueuedConnection);
                };
            worker->write([&download](QSqlDatabase &database) { return StoreRecords::save(database, download); },
                          std::move(done));
        });
    });
}

void DownloadStore::recordProgress(const QUuid &id, int chunkIndex, qint64 durableBytes)
{
    QMutexLocker lock(&m_pending->mutex);
    m_pending->byDownload[id].insert(chunkIndex, durableBytes);
}

void DownloadStore::remove(const QUuid &id)
{
    // Without this, progress still gathered could be written for a download that is already gone.
    dropPendingProgress(id);
    postAfterSaves([worker = m_worker, id] {
        worker->write([&](QSqlDatabase &database) { return StoreRecords::remove(database, id); });
    });
}

void DownloadStore::removeCompleted()
{
    postAfterSaves([worker = m_worker] {
        worker->write([](QSqlDatabase &database) { return StoreRecords::removeCompleted(database); });
    });
}

void DownloadStore::setOrder(const QList<QUuid> &order)
{
    postAfterSaves([worker = m_worker, order] {
        worker->write([&](QSqlDatabase &database) { return StoreRecords::setOrder(database, order); });
    });
}

void DownloadStore::flush()
{
    // Progress goes first so that the commit covers it too.
    runAndWait([worker = m_worker] {
        worker->writePendingProgress();
        worker->commitBatch();
    });
}

// Read directly on the caller's thread, so changes still queued are not counted.
int DownloadStore::writeCount() const { return m_worker->writeCount(); }

void DownloadStore::setProgressInterval(int milliseconds)
{
    post([worker = m_worker, milliseconds] { worker->setProgressInterval(milliseconds); });
}
