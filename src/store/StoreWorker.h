// The store's own thread side: the one connection to the database and every write. The changes
// queued together are committed together: each under a savepoint of its own (one that fails leaves
// the others), in one transaction that ends once the changes queued behind the first are done.
// Gathered progress is one change per interval.
#pragma once

#include "StoredDownload.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QSqlDatabase>
#include <QTimer>
#include <atomic>
#include <functional>

// Progress waiting for the next batch, shared by the callers' threads and the store's thread.
struct PendingProgress {
    QMutex mutex;
    QHash<QUuid, QHash<int, qint64>> byDownload;  // chunk index -> durable bytes, last value wins
};

class StoreWorker : public QObject {
    Q_OBJECT
public:
    StoreWorker(QString path, PendingProgress &pending, int progressIntervalMs);

    StoreOpening open();
    // Runs `change` in the open batch; nothing runs while the store is not open. `done`, when
    // given, runs on this thread with true once the change is committed, false when it failed.
    void write(const std::function<QString(QSqlDatabase &)> &change, std::function<void(bool)> done = {});
    // Commits the open batch (at once, for whoever waits for the file).
    void commitBatch();
    void writePendingProgress();
    void close();

    // Changes committed so far.
    int writeCount() const { return m_writeCount.load(); }
    void setProgressInterval(int milliseconds);

signals:
    void failed(const QString &message);

private:
    // The open batch is rolled back: its changes are reported failed.
    void dropBatch();

    const QString m_path;
    const QString m_connectionName;
    // The open connection, held on this thread while the store is open: no write looks it up in
    // Qt's list of connections, which every thread's connections share.
    QSqlDatabase m_database;
    PendingProgress &m_pending;
    QTimer *m_timer = nullptr;
    int m_intervalMs;
    bool m_open = false;
    bool m_batchOpen = false;
    QList<std::function<void(bool)>> m_batch;  // one per change made in the open batch
    std::atomic<int> m_writeCount{0};
};
