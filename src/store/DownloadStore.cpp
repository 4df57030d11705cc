#include "DownloadStore.h"

#include "StoreLocation.h"
#include "StoreRecords.h"
#include "StoreWorker.h"

#include <QMetaObject>
#include <QPointer>

#include <condition_variable>
#include <mutex>

DownloadStore::DownloadStore(const QString &path, QObject *parent)
    : QObject(parent),
      m_path(path.isEmpty() ? StoreLocation::defaultPath() : path),
      m_pending(std::make_unique<PendingProgress>())
{
    m_thread.setObjectName(QStringLiteral("DownloadStore"));
    m_worker = new StoreWorker(m_path, *m_pending, defaultProgressIntervalMs);
    m_worker->moveToThread(&m_thread);
    connect(m_worker, &StoreWorker::failed, this, &DownloadStore::failed);
    m_thread.start();
}

DownloadStore::~DownloadStore()
{
    runAndWait([worker = m_worker] { worker->close(); });
    m_thread.quit();
    m_thread.wait();
    delete m_worker;
}

void DownloadStore::post(std::function<void()> work)
{
    QMetaObject::invokeMethod(m_worker, std::move(work), Qt::QueuedConnection);
}

void DownloadStore::runAndWait(const std::function<void()> &work)
{
    // A std::mutex hand-over (not Qt's blocking call) so that ThreadSanitizer sees what happened before.
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    post([&] {
        work();
        const std::lock_guard lock(mutex);
        done = true;
        finished.notify_one();
    });
    std::unique_lock lock(mutex);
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
    dropPendingProgress(download.id);
    post([worker = m_worker, download, context = QPointer<QObject>(context), committed = std::move(committed)] {
        const bool written =
            worker->write([&download](QSqlDatabase &database) { return StoreRecords::save(database, download); });
        if (committed && context)
            QMetaObject::invokeMethod(context.data(), [committed, written] { committed(written); }, Qt::QueuedConnection);
    });
}

void DownloadStore::recordProgress(const QUuid &id, int chunkIndex, qint64 durableBytes)
{
    QMutexLocker lock(&m_pending->mutex);
    m_pending->byDownload[id].insert(chunkIndex, durableBytes);
}

void DownloadStore::remove(const QUuid &id)
{
    dropPendingProgress(id);
    post([worker = m_worker, id] {
        worker->write([&](QSqlDatabase &database) { return StoreRecords::remove(database, id); });
    });
}

void DownloadStore::removeCompleted()
{
    post([worker = m_worker] {
        worker->write([](QSqlDatabase &database) { return StoreRecords::removeCompleted(database); });
    });
}

void DownloadStore::setOrder(const QList<QUuid> &order)
{
    post([worker = m_worker, order] {
        worker->write([&](QSqlDatabase &database) { return StoreRecords::setOrder(database, order); });
    });
}

void DownloadStore::flush()
{
    runAndWait([worker = m_worker] { worker->writePendingProgress(); });
}

int DownloadStore::writeCount() const { return m_worker->writeCount(); }

void DownloadStore::setProgressInterval(int milliseconds)
{
    post([worker = m_worker, milliseconds] { worker->setProgressInterval(milliseconds); });
}
