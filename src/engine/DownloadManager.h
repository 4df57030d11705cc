// The download engine's front: the registry of downloads (one job each), the one transfer
// session every request runs on, the file queue every job's file steps run on, the aggregate
// speed, and the operations the UI, the browser bridge and the command line call. Everything
// here runs on the main thread.
#pragma once

#include "DownloadFolder.h"
#include "EngineSettings.h"
#include "JobChange.h"
#include "ProbeGate.h"
#include "RetryScheduler.h"
#include "http/HeaderList.h"
#include "model/Checksum.h"
#include "model/Download.h"
#include "transfer/SessionConfiguration.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QDateTime>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

class DownloadJob;
class FileQueue;
class DownloadStore;
class EngineEvents;
class JobPersistence;
class SerialQueue;
struct ProbeResult;
class TransferSession;
struct JobEnvironment;
struct StoreOpening;
struct StoredDownload;

class DownloadManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<Download *> downloads READ downloads NOTIFY activeDownloadsChanged)
    Q_PROPERTY(double globalSpeed READ globalSpeed NOTIFY globalSpeedChanged)
    Q_PROPERTY(bool hasStore READ hasStore NOTIFY storeChanged)

public:
    static DownloadManager &shared();
    explicit DownloadManager(const SessionConfiguration &configuration = SessionConfiguration::defaults(),
                             QObject *parent = nullptr);
    ~DownloadManager() override;

    // Where the engine reads the download folder and connection count from; until set,
    // EngineSettings::defaults().
    void setSettingsSource(EngineSettingsSource source);
    EngineSettings settings() const;
    // Applies what acts on running transfers (the speed limit) now; the manager also reads it
    // once a second by itself.
    void applySettings();
    // How jobs wait before a retry; until set, Qt's timers.
    void setRetryScheduler(RetryScheduler scheduler);

    // Asynchronous: lists the download (queued, named after its URL until the probe names it),
    // records it in the store, then probes and starts it; `done` runs on the main thread once the
    // transfer has been started, with the new record. `kept` runs on the main thread once the
    // download is in the store's file, before the server is asked (at once without a store),
    // with false when it could not be written: the download is then not started and leaves the list.
    // `checksum`: the sum the finished file must have; without one, the server's stated sum (if any).
    void addDownload(const QUrl &url, const QString &cookies, const HeaderList &headers,
                     std::function<void(Download *)> done = {}, std::function<void(bool kept)> kept = {},
                     const std::optional<Checksum> &checksum = std::nullopt);
    // For QML: the result arrives as addDownloadFinished(requestId, download). `checksum` as
    // parseChecksum() reads it; text that is none is ignored (the sheet checks it first).
    Q_INVOKABLE int addDownloadRequest(const QUrl &url, const QString &checksum = QString());

    Q_INVOKABLE void pauseDownload(Download *download);
    // A paused or failed download goes back to the queue; it runs as soon as a place is free.
    Q_INVOKABLE void resumeDownload(Download *download);

    // The queue (DownloadManagerQueue.cpp): at most maxActiveDownloads run, the other queued
    // ones wait in the list's order (and, with a schedule, inside its window).
    enum class QueueMove { up, down, top, bottom };
    Q_ENUM(QueueMove)
    // Moves a queued download among the queued ones; the order is kept in the store.
    Q_INVOKABLE void moveInQueue(Download *download, DownloadManager::QueueMove move);
    // Runs a queued download at once, over the limit and outside the schedule's window.
    Q_INVOKABLE void startNow(Download *download);
    Q_INVOKABLE void pauseAll();
    Q_INVOKABLE void resumeAll();
    // A stopped (paused or failed) download goes on from its bytes with a new link, once the link
    // serves the same file (LinkCheck); otherwise nothing changes and `done` says why.
    void changeAddress(Download *download, const QUrl &url, const QString &cookies, const HeaderList &headers,
                       std::function<void(bool changed, const QString &message)> done);
    // For QML: the address as typed; the answer arrives as addressChangeFinished.
    Q_INVOKABLE void changeAddressRequest(Download *download, const QString &text);
    // The local time the schedule is read against; until set, the system clock.
    void setClock(std::function<QDateTime()> clock);
    Q_INVOKABLE void cancelDownload(Download *download);
    // Takes a failed download out of the registry with its temporary files, like cancel but
    // without the cancel line: nothing was running to be cancelled.
    void discardDownload(Download *download);
    // Takes a download off the list. A finished one keeps its file; a running one is cancelled.
    Q_INVOKABLE void removeDownload(Download *download);
    // With Auto-remove Deleted Files on: completed downloads whose file is gone leave the list.
    Q_INVOKABLE void removeDownloadsWithMissingFiles();

    // Keeps the list in `store` from now on: opens it, restores what it holds (downloads that
    // were running go on by themselves) and removes files of the app's naming no download owns.
    // `accept` picks the kept downloads to restore (default: all); the others stay in the store
    // untouched, and no file is removed (the folders may hold files of another list's downloads).
    // `restored` runs on the main thread once the list is in.
    // `heldBack` picks restored downloads that stay paused: they wait for a new link of their
    // file (kestrify-get's downloads of the same name in the same folder under another URL).
    void useStore(DownloadStore *store, std::function<void(const StoreOpening &)> restored = {},
                  std::function<bool(const StoredDownload &)> accept = {},
                  std::function<bool(const StoredDownload &)> heldBack = {});
    bool hasStore() const { return m_persistence != nullptr; }
    // Syncs the partial files and writes every download's progress to the store (before exit).
    void flushStore();
    // Flushes and stops using the store; the list stays as it is. Called before the store goes
    // and while the event loops still run (at quit).
    void releaseStore();
    // Takes a completed or failed download off the list (and out of the store); the file stays.
    Q_INVOKABLE void removeFromList(Download *download);
    // Takes every completed download off the list.
    Q_INVOKABLE void clearCompleted();

    QMap<QUuid, Download *> activeDownloads() const;
    // The registry in the order downloads were asked for (restored ones first, in their kept order).
    QList<Download *> downloads() const;
    Download *download(const QUuid &id) const;
    // The job of a registered download; null once it is cancelled.
    const DownloadJob *job(const QUuid &id) const;
    // The sum of the running downloads' speeds, as their records read at the last speed tick.
    double globalSpeed() const { return m_globalSpeed; }

    // Per-user folder for partial bodies and chunk files.
    QString temporaryDirectory() const;
    // Where every job's file steps run (tests watch and hold its steps through its observer).
    FileQueue &fileQueue() const { return *m_files; }
    // A seam for tests: called on the naming thread once a probed name has been looked up in the
    // folder, before the answer goes back (it may hold it there). Lookups asked later see it.
    void setNamingObserver(std::function<void(const QString &wanted)> lookedUp) { m_namingObserver = std::move(lookedUp); }
    // Every engine event, printed as it happens and emitted on the main thread.
    EngineEvents *events() const { return m_events; }

signals:
    void activeDownloadsChanged();
    void globalSpeedChanged();
    // A new download (not one restored from the store).
    void downloadAdded(Download *download);
    void addDownloadFinished(int requestId, Download *download);
    // A download reached completed or failed.
    void downloadFinished(Download *download);
    void storeChanged();
    void addressChangeFinished(Download *download, bool changed, const QString &message);

private:
    // Starts what the queue lets run, holds back what the schedule's window closed on, and
    // gives every queued record its position.
    void applyQueue();
    // One pass of the queue at the next turn of the event loop, however often it is asked for.
    void applyQueueSoon();
    // After a download's probe: it waits where it stood, so only a free place (or Start Now) can
    // change what runs; a pass is made then. One that stays queued has its file made meanwhile.
    void applyQueueAfterProbe(DownloadJob &probed);
    // Connections of `host` its transfers and probes leave free under the connection setting.
    int hostRoom(const QString &host) const;
    int transferConnections(const QString &host) const;
    // DownloadManagerLinks.cpp: a stopped download a new one's probe names by name, size and
    // version (null when none), and the hand-over of the new link to it.
    std::shared_ptr<DownloadJob> continuationCandidate(const DownloadJob &added, const ProbeResult &probe) const;
    void continueWithNewLink(const std::shared_ptr<DownloadJob> &job, const QUrl &url, const QString &cookies,
                             const HeaderList &headers, const ProbeResult &probe);
    // The probe of a new download answered: a stopped download of the same file goes on with its
    // link instead, else the new one is named and waits for its place.
    void continueOrStartAdded(const std::shared_ptr<DownloadJob> &added, const ProbeResult &probe,
                              const std::optional<NameFreeOnDisk> &named, std::function<void(Download *)> done);
    // A lookup's answer was taken (or its download is gone).
    void namingTaken();
    // Once a second: the checks of every job, each running download's speed and time left, and
    // their sum.
    void updateGlobalSpeed();
    // Once a second (DownloadManagerQueue.cpp): each running download replaces its connections
    // that stalled while another connection of their host received, this download's or another's.
    void replaceStalledConnections();
    // A download reached completed or failed: tell, then apply Auto-remove Completed.
    void announceFinished(const QUuid &id);
    std::shared_ptr<DownloadJob> jobOf(const Download *download) const;
    void removeJob(Download *download, bool announce);
    JobEnvironment environment();
    // Tells the download list what changed of the job (nothing without a store).
    void recordChange(const DownloadJob &job, JobChange what);
    // Lists the job and records it; `recorded` as `kept` of addDownload().
    void registerJob(const std::shared_ptr<DownloadJob> &job, std::function<void(bool)> recorded = {});
    // ListRestore.cpp
    void restoreList(const StoreOpening &opening, const std::function<bool(const StoredDownload &)> &accept,
                     const std::function<bool(const StoredDownload &)> &heldBack);
    // Creates the record and the job of a new download, named after its URL and waiting for its probe.
    std::shared_ptr<DownloadJob> createJob(const QUrl &url, const QString &cookies, const HeaderList &headers,
                                           const EngineSettings &current, const std::optional<Checksum> &checksum);
    // The probe's answer names the download (a name no file and no other download holds, fitting
    // the folder's filesystem) and gives its size. `named`: the name free on disk, when it was
    // looked up for this answer; the folder is looked in again only when a download of the list
    // holds that name, one completed under it since the lookup, or the folder changed.
    void applyProbe(DownloadJob &job, const ProbeResult &probe, const EngineSettings &current,
                    const std::optional<NameFreeOnDisk> &named = std::nullopt);
    // Asks the server, then starts the download unless it was paused or removed meanwhile.
    void probeAndStart(const std::shared_ptr<DownloadJob> &job, const QString &proxy,
                       std::function<void(Download *)> done);

    EngineEvents *m_events;
    QHash<QUuid, std::shared_ptr<DownloadJob>> m_jobs;
    QList<std::shared_ptr<DownloadJob>> m_order;
    EngineSettingsSource m_settings;
    RetryScheduler m_retryScheduler = timerRetryScheduler();
    std::unique_ptr<TransferSession> m_session;
    std::unique_ptr<FileQueue> m_files;  // stopped after the session, whose events may post to it
    std::unique_ptr<SerialQueue> m_naming;  // looks probed names up in the folder ("engine-names")
    std::function<void(const QString &)> m_namingObserver;
    // Lookups whose answer has not been taken yet, and the destinations completed meanwhile: a
    // file placed after a lookup looked is not in its answer, even once its download has left
    // the list.
    int m_namingsUnderWay = 0;
    QSet<QString> m_placedWhileNaming;
    QTimer *m_speedTimer = nullptr;
    double m_globalSpeed = 0.0;
    int m_nextRequestId = 1;
    std::unique_ptr<JobPersistence> m_persistence;
    bool m_storeOpening = false;  // useStore() asked, the store has not answered yet
    // Downloads added while the store was opening, waiting to be recorded before they go on.
    QHash<QUuid, std::function<void(bool)>> m_unrecorded;
    bool m_storeReleased = false;  // an answer of the store coming after that is not used
    qint64 m_appliedSpeedLimit = 0;
    std::function<QDateTime()> m_clock;
    QSet<QUuid> m_started;   // started once: later starts resume it
    QSet<QUuid> m_startNow;  // asked to run now, until it stops
    bool m_queuePassPosted = false;
    ProbeGate m_probes;      // the probes of each host within its connections
};
