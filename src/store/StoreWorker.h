// The store's own thread side: the one connection to the database and every write, each change
// in a transaction of its own, gathered progress in one transaction per interval.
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
    // Runs `change` in one transaction; nothing runs while the store is not open. True once committed.
    bool write(const std::function<QString(QSqlDatabase &)> &change);
    void writePendingProgress();
    void close();

    int writeCount() const { return m_writeCount.load(); }
    void setProgressInterval(int milliseconds);

signals:
    void failed(const QString &message);

private:
    const QString m_path;
    const QString m_connectionName;
    PendingProgress &m_pending;
    QTimer *m_timer = nullptr;
    int m_intervalMs;
    bool m_open = false;
    std::atomic<int> m_writeCount{0};
};
