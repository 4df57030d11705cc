// The download list kept on disk: one SQLite file, opened once on the store's own thread.
// Every call may come from any thread and returns at once (only flush() waits): state changes
// are written at once, in call order (those asked for together in one transaction); progress is
// gathered and written once per interval. A
// save still waiting when a newer save of the same download comes, with no removal or reordering
// asked for between them, is left out: the newer one holds the whole record.
#pragma once

#include "StoredDownload.h"

#include <QObject>
#include <QThread>
#include <functional>
#include <memory>

class StoreWorker;
struct PendingProgress;
struct PendingSaves;

class DownloadStore : public QObject {
    Q_OBJECT
public:
    static constexpr int defaultProgressIntervalMs = 1000;

    // `path` defaults to StoreLocation::defaultPath().
    explicit DownloadStore(const QString &path = QString(), QObject *parent = nullptr);
    // Writes what is still gathered, then closes the file.
    ~DownloadStore() override;

    QString path() const { return m_path; }

    // Opens the file (creating it, or migrating an older one) and reads the list; `done` runs on
    // `context`'s thread. Changes asked for before it answers are written after it, when it opened.
    void open(QObject *context, std::function<void(const StoreOpening &)> done);

    // The whole record and its chunk plan; replaces what was kept of it, progress gathered for it included.
    // `committed`, when given, runs on `context`'s thread once the write is in the file (true) or
    // could not be made (false: the store is not open or the write failed).
    void save(const StoredDownload &download, QObject *context = nullptr,
              std::function<void(bool committed)> committed = {});
    // Gathered; the last value for a range wins. Never more than what is on disk.
    void recordProgress(const QUuid &id, int chunkIndex, qint64 durableBytes);
    // Remove from list, or cancel.
    void remove(const QUuid &id);
    // Clear completed.
    void removeCompleted();
    // The listed downloads take places 0, 1, ...; any others follow in their old order.
    void setOrder(const QList<QUuid> &order);

    // Waits until everything asked for so far is in the file (shutdown). Not from the store's thread.
    void flush();

    // Changes committed so far (a save, a removal, a batch of progress).
    int writeCount() const;
    void setProgressInterval(int milliseconds);

signals:
    // A write failed (disk full, file removed); the message holds no stored values.
    void failed(const QString &message);

private:
    void post(std::function<void()> work);
    void runAndWait(const std::function<void()> &work);
    void dropPendingProgress(const QUuid &id);
    // A write that is not a save: the saves asked for before it are all written.
    void postAfterSaves(std::function<void()> work);

    QString m_path;
    std::unique_ptr<PendingProgress> m_pending;
    std::shared_ptr<PendingSaves> m_saves;
    QThread m_thread;
    StoreWorker *m_worker = nullptr;
};
