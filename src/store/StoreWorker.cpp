/*
 * Owns one SQLite connection and groups the changes made through it into transactions. The first
 * change opens a batch and queues its commit, later ones join it under savepoints, and each
 * callback waits in m_batch until the commit or rollback decides its answer. A timer turns
 * gathered progress into one more such change. open() must succeed before writes are accepted, and
 * close() flushes what is pending before it takes the connection apart.
 */
#include "StoreWorker.h"

#include "StoreLocation.h"
#include "StoreRecords.h"
#include "StoreSchema.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

// The random suffix keeps workers apart, since Qt's connection names are shared by the whole
// process. `pending` is held by reference and must outlive the worker.
StoreWorker::StoreWorker(QString path, PendingProgress &pending, int progressIntervalMs)
    : m_path(std::move(path)),
      m_connectionName(QStringLiteral("kestrify-store-") + QUuid::createUuid().toString(QUuid::WithoutBraces)),
      m_pending(pending),
      m_intervalMs(progressIntervalMs)
{
}

StoreOpening StoreWorker::open()
{
    StoreOpening opening;
    if (m_open) {
        opening.error = QStringLiteral("The download list is already open.");
        return opening;
    }
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        opening.error = QStringLiteral("Qt's SQLite driver is not installed; downloads are not kept.");
        return opening;
    }
    // Runs before SQLite opens the path, which would otherwise create a missing file with its own
    // default mode.
    if (QString error = StoreLocation::preparePrivateFile(m_path); !error.isEmpty()) {
        opening.error = error;
        return opening;
    }
    {
        // This handle lives in an inner scope so that it is gone before removeDatabase runs on the
        // failure path.
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
        database.setDatabaseName(m_path);
        if (!database.open()) {
            opening.error = QStringLiteral("Cannot open %1: %2").arg(m_path, database.lastError().text());
        } else if (QString error = StoreSchema::prepare(database); !error.isEmpty()) {
            opening.error = error;
        } else {
            // SQLite ignores foreign_keys inside a transaction, so it is set after prepare has
            // ended its own. It lasts only for this connection, and removing downloads relies on
            // it to take their chunks along.
            QSqlQuery pragmas(database);
            // Deleted rows (cookies, headers) are overwritten, not left in free pages.
            pragmas.exec(QStringLiteral("PRAGMA foreign_keys = ON"));
            pragmas.exec(QStringLiteral("PRAGMA secure_delete = ON"));
            pragmas.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
            // With WAL this syncs at checkpoints rather than at each commit: a power cut may lose
            // the latest commits but leaves the database consistent.
            pragmas.exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
            if (QString error = StoreRecords::loadAll(database, opening.downloads, opening.skipped); !error.isEmpty())
                opening.error = QStringLiteral("Cannot read %1: %2").arg(m_path, error);
        }
        if (!opening.error.isEmpty()) {
            database.close();
            opening.downloads.clear();
            opening.skipped.clear();
        }
    }
    if (!opening.error.isEmpty()) {
        QSqlDatabase::removeDatabase(m_connectionName);
        return opening;
    }
    opening.ok = true;
    m_open = true;
    m_database = QSqlDatabase::database(m_connectionName, false);
    // Created here and not in the constructor, because a timer must be started on the thread it
    // belongs to.
    m_timer = new QTimer(this);
    m_timer->setInterval(m_intervalMs);
    connect(m_timer, &QTimer::timeout, this, &StoreWorker::writePendingProgress);
    m_timer->start();
    return opening;
}

// If A, B and C are queued together and B fails, B is undone and answered at once, while A and C
// are committed.
void StoreWorker::write(const std::function<QString(QSqlDatabase &)> &change, std::function<void(bool)> done)
{
    if (!m_open) {
        if (done)
            done(false);
        return;
    }
    QSqlDatabase &database = m_database;
    QString error;
    if (!m_batchOpen) {
        if (database.transaction()) {
            m_batchOpen = true;
            // The changes queued behind this one join it; the commit is queued after them.
            QMetaObject::invokeMethod(this, &StoreWorker::commitBatch, Qt::QueuedConnection);
        } else {
            error = database.lastError().text();
        }
    }
    if (error.isEmpty())
        error = StoreRecords::run(database, QStringLiteral("SAVEPOINT change"));
    if (error.isEmpty()) {
        error = change(database);
        // Some failures (a full disk, an I/O error) end the whole transaction: the batch is lost then.
        if (!error.isEmpty() && !StoreRecords::run(database, QStringLiteral("ROLLBACK TO change")).isEmpty())
            dropBatch();
        else if (const QString released = StoreRecords::run(database, QStringLiteral("RELEASE change")); error.isEmpty())
            error = released;
    }
    if (!error.isEmpty()) {
        emit failed(QStringLiteral("Cannot update the download list: %1").arg(error));
        if (done)
            done(false);
        return;
    }
    // Empty callbacks are added too, because the size of the batch is what commitBatch counts.
    m_batch.append(std::move(done));
}

// The failing change is not in m_batch yet; write answers it itself.
void StoreWorker::dropBatch()
{
    m_batchOpen = false;
    m_database.rollback();
    for (const auto &done : std::exchange(m_batch, {}))
        if (done)
            done(false);
}

void StoreWorker::commitBatch()
{
    // A direct call may have committed already; the queued one then finds no open batch and does
    // nothing.
    if (!std::exchange(m_batchOpen, false))
        return;
    if (!m_database.commit()) {
        emit failed(QStringLiteral("Cannot update the download list: %1").arg(m_database.lastError().text()));
        dropBatch();
        return;
    }
    // Emptied before the callbacks run, so that one of them can call write and start a new batch.
    const QList<std::function<void(bool)>> batch = std::exchange(m_batch, {});
    m_writeCount += int(batch.size());
    for (const auto &done : batch)
        if (done)
            done(true);
}

void StoreWorker::writePendingProgress()
{
    QHash<QUuid, QHash<int, qint64>> batch;
    {
        // The lock covers only the swap, so threads reporting progress never wait for the disk.
        QMutexLocker lock(&m_pending.mutex);
        batch.swap(m_pending.byDownload);
    }
    if (batch.isEmpty())
        return;
    // Capturing by reference works because write runs the change before it returns. One failed
    // update undoes this whole round of progress.
    write([&batch](QSqlDatabase &database) {
        for (auto it = batch.begin(); it != batch.end(); ++it)
            if (QString error = StoreRecords::updateProgress(database, it.key(), it.value()); !error.isEmpty())
                return error;
        return QString();
    });
}

void StoreWorker::close()
{
    // The last progress joins any open batch, which is then committed here without waiting for the
    // queued call.
    writePendingProgress();
    commitBatch();
    if (m_timer)
        m_timer->stop();
    if (!m_open)
        return;
    m_open = false;
    // Cached queries hold on to the connection, so they go before it is closed and removed.
    StoreRecords::forgetStatements(m_connectionName);
    m_database.close();
    // No handle of the connection may outlive its removal.
    m_database = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

void StoreWorker::setProgressInterval(int milliseconds)
{
    // Kept for open(), which creates the timer with it.
    m_intervalMs = milliseconds;
    if (m_timer)
        m_timer->setInterval(milliseconds);
}
