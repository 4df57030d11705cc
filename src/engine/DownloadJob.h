// One download and everything the engine keeps for it while it runs: its record, the
// request's cookies and headers, the tasks of its transfer, resume data and the validator of
// the version its partial file holds. Every task writes into the one partial file beside the
// destination, chunks at their offsets.
//
// Threads: a job's state lives on the main thread; every method runs there. Transfer events
// come in on the main thread too (its tasks' event context is the manager), through the job's
// event receiver (JobEvents). File steps that may take long (verifying, flushing and renaming the
// finished file, removing partial files) go to the engine's file queue (FileQueue, its own thread)
// with postFileStep(); their results come back to the main thread, to the job if it still lives.
#pragma once

#include "ChunkScheduler.h"
#include "DownloadSpeed.h"
#include "FileOperations.h"
#include "FileQueue.h"
#include "JobChange.h"
#include "EngineEvents.h"
#include "EngineSettings.h"
#include "RetryScheduler.h"
#include "http/HeaderList.h"
#include "TemporaryNames.h"
#include "model/Download.h"
#include "transfer/OwnFiles.h"
#include "transfer/TransferError.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class DownloadJob;
class JobEvents;
struct PartialPreparation;
struct PreparedPartial;
struct ClaimedPartial;
class TransferSession;
class TransferTask;
struct TransferRequest;

inline constexpr qint64 kSingleConnectionLimit = 2097152;  // up to this size, one connection

// What a job uses of the engine around it.
struct JobEnvironment {
    TransferSession *session = nullptr;
    FileQueue *files = nullptr;     // the engine's file worker; outlives the session's events
    QObject *mainThread = nullptr;  // hand-offs to the main thread are queued on it; the tasks' event context
    EngineEvents *events = nullptr;  // where the job reports its events (none: only printed)
    std::function<void(Download *)> finished;  // the download reached completed or failed
    std::function<void(const DownloadJob &, JobChange)> changed;  // what the download list keeps changed
    // Whether the job's host has a connection left for it (none given: always).
    std::function<bool(const DownloadJob &)> hostHasRoom;
    // A connection of the job's host was let go: other downloads of the host may take it.
    std::function<void(const DownloadJob &)> connectionFreed;
    // Its bytes are all in: it holds its place in the queue no more (its file is being placed).
    std::function<void(const DownloadJob &)> placeFreed;
    EngineSettingsSource settings;             // read when the job needs a setting
    RetryScheduler retryScheduler;             // the wait before a failed transfer is tried again
};

class DownloadJob : public std::enable_shared_from_this<DownloadJob> {
public:
    DownloadJob(std::shared_ptr<Download> record, QString cookies, HeaderList headers, bool sizeGuessed,
                JobEnvironment environment);
    ~DownloadJob();

    Download *record() const { return m_record.get(); }

    // Accepted and listed before the server was asked: nothing runs until the probe has answered
    // (the manager then names the file and starts it).
    bool awaitingProbe() const { return m_awaitingProbe; }
    void setAwaitingProbe(bool value) { m_awaitingProbe = value; }
    void setSizeGuessed(bool value) { m_sizeGuessed = value; }

    // The proxy every request of the job goes through; empty: none of ours.
    void setProxy(const QString &proxy) { m_proxy = proxy; }
    // Fails the download before any transfer, with `message`.
    void refuse(const QString &message);

    // Chooses one connection or several (`connections` of them) and starts.
    void start(qint64 connections);
    void pause();
    void resume(qint64 connections);
    // Its share of its host's connections: more start at once, fewer as pieces end (none is cut).
    void setConnectionBudget(qint64 connections);
    // Starts connections while its share and its host allow (another download let one go).
    void useFreeConnections();
    int connectionsInUse() const
    {
        if (m_finishing)
            return 0;
        return m_segmented ? busyConnections() : (m_singleTask || m_preparing ? 1 : 0);
    }
    // Its bytes are all in and its file is being checked, flushed and moved: it holds no place in
    // the queue and no connection.
    bool finishing() const { return m_finishing; }
    // The connections it would use on its own: one for a single connection, else `configured`.
    int connectionsWanted(qint64 configured) const;
    // Where its requests go: the origin of the resolved URL, else of its own (ResolvedUrl.cpp).
    QString hostKey() const;
    // Stops everything and removes every file of the download but a finished result;
    // `announce` prints the cancel line.
    void cancel(bool announce = true);
    // Where the probe's redirects ended: chunks ask there, and go back to the download's own
    // URL once when it is refused (403, 404, 410).
    void setResolvedUrl(const QUrl &url);
    const QUrl &resolvedUrl() const { return m_resolvedUrl; }
    // The version of the file the partial file's bytes are of (ETag or Last-Modified); a
    // download kept from an earlier run starts with the one it had.
    const QByteArray &validator() const { return m_chunkValidator; }
    // The probe's validator, or the one kept from an earlier run; the record learns whether
    // changes of the file can be seen at all.
    void setValidator(const QByteArray &validator);
    const QString &cookies() const { return m_cookies; }
    // The link changed while the download was stopped: the suspended tasks and the resume data
    // of the old link go, the bytes in the partial file stay; the next start goes on from them.
    void dropStoppedTransfers();
    // A new link's cookies and headers, which replace the old link's.
    void setCookiesAndHeaders(const QString &cookies, const HeaderList &headers)
    {
        m_cookies = cookies;
        m_headers = headers;
    }
    const HeaderList &headers() const { return m_headers; }
    // Where the download is written until it is complete, and which file that is (known once the
    // job made it, or kept from an earlier run): a file found there that is not this one is never
    // written to; the download goes on in a fresh file instead.
    const QString &partialPath() const { return m_partialPath; }
    const FileIdentity &partialIdentity() const { return m_partialIdentity; }
    void setPartialFile(const QString &path, const FileIdentity &identity);
    // Listed in an earlier run: finished bodies that run's version named after its partial file may
    // still be there, and go at a fresh start.
    void setKeptFromEarlierRun() { m_keptFromEarlierRun = true; }
    // Queued, named and sized, and to be fetched on one connection: its partial file is made now,
    // on the file queue, so that its start has only the request left.
    void prepareWhileQueued();

    // Its state, as the engine sees it.
    bool hasSingleTask() const { return m_singleTask != nullptr; }
    int chunkTaskCount() const { return m_segmented ? m_scheduler.runningTaskCount() : -1; }  // -1: no plan running
    bool hasCookies() const { return !m_cookies.isEmpty(); }
    bool hasHeaders() const { return !m_headers.isEmpty(); }
    bool hasResumeData() const { return !m_resumeData.isEmpty(); }

    // Once a second: a connection far slower than the others hands the rest of its chunk on.
    void checkSlowConnections();
    // Once a second: a running download that received nothing for a few seconds is stalled.
    void checkReceiving();
    // Once a second (DownloadJobStalls.cpp): a connection that received nothing for its stall
    // window while another connection of its host received (`hostLastByteMs`: the host's last
    // body byte, -1: none) is closed and its range asked again, from the first byte not in, on
    // another connection. `idleLimitMs`: the transfers' idle limit (0: none).
    void replaceStalledConnections(qint64 hostLastByteMs, qint64 idleLimitMs, qint64 nowMs);
    // When the last body byte of any of its connections came (steady clock); -1: none yet.
    qint64 lastByteMs() const { return m_lastByteMs; }
    // The record's speed and time left; the manager's speed tick publishes them.
    DownloadSpeed &speed() { return m_speed; }

    // Transfer events, on the main thread (JobEvents hands them over as they come).
    void taskWrote(const TransferTask &task, qint64 totalBytesWritten, qint64 totalBytesExpected, const QByteArray &validator);
    void taskFinished(const TransferTask &task, const QString &body);
    void taskCompleted(const TransferTask &task, const TransferError &error);
    // The resume data a pause asked for; kept only while the download stays paused.
    void resumeDataArrived(const QByteArray &data);

private:
    // Reports an event of this download; reporter() does it from another thread.
    void report(EngineEvent event) const { reporter().report(std::move(event)); }
    DownloadEvents reporter() const { return {m_environment.events, m_record->id()}; }
    void startSingle();
    void startSegmented(qint64 connections);
    // Fetched on one connection for its size: small, or of a size only assumed.
    bool oneConnectionBySize() const;
    // The folder exists and can be written, the partial file is ours (a fresh one when its name is
    // held by anything else; `keepBytes` false: a new one in any case) and the file fits:
    // otherwise the download fails now. `keptBytes`: the bytes counted are still in it.
    bool prepareToWrite(bool fullLength, bool keepBytes, bool &keptBytes);
    PartialPreparation preparation(bool fullLength, bool keepBytes) const;
    // The checks and the claim done, on the main thread: reports and fails as prepareToWrite().
    bool adoptPrepared(const PreparedPartial &prepared, const PartialPreparation &asked, bool &keptBytes);
    // A fresh single start makes its file on the file queue; its transfer starts when the file is
    // made, if the download still runs (any start asked for meanwhile is this one).
    void prepareFreshSingle();
    void freshSinglePrepared(const PartialPreparation &asked, const PreparedPartial &prepared);
    // The claim took a fresh name: something else holds the usual one.
    void reportPartialElsewhere(const PartialPreparation &asked, const ClaimedPartial &claimed) const;
    // The single connection's task, from `resumeData` or from the bytes the partial file holds.
    void startSingleTransfer(QByteArray resumeData);
    // The partial file is no longer the one the job made (replaced or removed by someone else):
    // every transfer stops and the download starts again from zero in a new file, soon after.
    void startOverInNewFile();
    // Forgets every byte counted: the file they were in is not ours any more.
    void forgetCountedBytes();
    using SlotId = ChunkScheduler::SlotId;
    // The request every transfer of the job sends, to `url`, before its range.
    TransferRequest requestTo(const QUrl &url, const QString &acceptEncoding) const;
    // The one task of a chunk's piece: a managed range of the chunk, written at its offset.
    std::shared_ptr<TransferTask> pieceTask(int chunk, const ChunkScheduler::Piece &piece);
    // Asks the slot's next piece of its chunk on its connection; `announce` logs the chunk's
    // start. False when its chunk has nothing left to ask, or when the partial file is not ours
    // any more (the download starts over).
    bool startPiece(SlotId slot, bool announce);
    // Free connections get work (DownloadJobSplits.cpp): `freed`, a slot whose chunk is in, and
    // new slots up to the connections. A slot with nothing to do lets its connection go idle.
    void stealWork(std::optional<SlotId> freed = std::nullopt);
    // Gives the slot a chunk nobody fetches or a split of the one with the most left.
    bool giveWork(SlotId slot);
    // The chunk ends before `at`; a new chunk takes the rest. Returns the new chunk.
    int splitChunk(int chunk, qint64 at);
    // Starts the first incomplete chunk nobody fetches on a new slot; false when there is none.
    bool startWaitingChunk();
    // Connections the chunks hold: pieces in flight, retry waits and slots between pieces.
    int busyConnections() const { return m_scheduler.slotCount(); }
    // More connections than its share of the host's: the one that just ended lets go.
    bool overConnectionBudget() const { return busyConnections() > m_connections; }
    // Below its share, and its host has a connection left.
    bool mayAddConnection() const
    {
        return busyConnections() < m_connections && (!m_environment.hostHasRoom || m_environment.hostHasRoom(*this));
    }
    // A connection of its let go over its share: the host's other downloads hear of it.
    void connectionLetGo() const
    {
        if (m_environment.connectionFreed)
            m_environment.connectionFreed(*this);
    }
    // Starts the unfinished chunks that have no connection (one waited for a retry meanwhile),
    // as far as the connections allow.
    void startIdleChunks();
    // The record's chunks become the plan as the job holds it.
    void publishPlan();
    // Cookies and the caller's headers go only to the origin they were given for.
    void addCookiesAndHeaders(TransferRequest &request) const;
    // A chunk refused at the resolved URL: true when it starts again at the download's own URL.
    bool retryAtOriginalUrl(SlotId slot, const TransferError &error);
    bool isCurrent(const TransferTask &task) const;

    // A task closed for stalling has ended (its last count is in): its range is asked again.
    // False when `task` was not being replaced.
    bool replacementEnded(const TransferTask &task);
    // The slot's piece is in: the next piece on its connection, or the chunk is done.
    void pieceFinished(SlotId slot);
    void chunkFinished(SlotId slot);
    // The single body is whole in the partial file: it moves into its final name.
    void publishSingleBody();
    void combine();
    // Ranges are refused or answered wrongly: one connection goes on from the first missing byte.
    void fallBackToSingleConnection();
    // The one connection's range was refused or answered wrongly: it starts over without one.
    void restartSingleWithoutRange();
    // Where the bytes in from the start of the file end (DownloadJobVersions.cpp).
    qint64 firstMissingByte() const;
    // The answer of `task` is of another version of the file: every connection stops and the
    // download starts over from zero, on all its connections (DownloadJobVersions.cpp).
    void startOver(const TransferTask &task);
    void holdVersion(const QByteArray &validator);
    // The validator the bytes are of from now on; the list hears of it when it differs.
    void keepValidator(const QByteArray &validator);
    // Tells the download list what changed (JobPersistence records it).
    void recordChange(JobChange what) const;
    void fail(const QString &message);

    // Retries (DownloadJobRetry.cpp). A transfer is a chunk connection's slot, or none for the
    // single connection. True when the failure will be tried again after a wait.
    using Transfer = std::optional<SlotId>;
    bool scheduleRetry(Transfer transfer, const TransferError &error);
    void retryTick(Transfer transfer, quint64 generation, int secondsLeft);
    void noteProgress(Transfer transfer, qint64 totalBytesWritten);
    RetryEpisode *retryEpisode(Transfer transfer);
    bool anyRetryWaiting() const;
    // Forgets the waits under way (pause, cancel, failure, completion).
    void dropPendingRetries();
    EngineSettings currentSettings() const;
    void complete(const QString &placedPath);
    // The finished file did not have the sum it must have (FileVerification): it was removed and
    // the download fails with `message`.
    void rejectFinishedFile(const QString &message);
    // Stops the chunk tasks and forgets them; their partial bodies stay unless discarded.
    void stopChunkTasks(bool discardPartialFiles);
    // The one clean-up: forgets what the transfer needed once the download is over.
    void releaseTransferState();

    // The one hand-off of file steps: `step` runs on the engine's file queue after the steps
    // posted before it; what it returns runs on the main thread, if the job still lives.
    using MainThreadStep = std::function<void(DownloadJob &)>;
    void postFileStep(FileStep::Kind kind, std::function<MainThreadStep()> step);
    // The finished file's check, flush and move (a publish step): the download is finishing until
    // its result is back, and its place in the queue is free from now on.
    void postPlacement(std::function<MainThreadStep()> step);
    // Removes the partial file on the file queue: a removal that waits for nothing on the main thread.
    static void postRemoval(FileQueue *files, const QUuid &id, const TemporaryNames &names, const QString &partial,
                            const FileIdentity &identity);
    std::shared_ptr<JobEvents> events();

    const std::shared_ptr<Download> m_record;
    DownloadSpeed m_speed;  // measured from the last start or resume
    const JobEnvironment m_environment;
    const TemporaryNames m_names;
    std::shared_ptr<JobEvents> m_events;  // the delegate of every task of the job
    QString m_partialPath;
    FileIdentity m_partialIdentity;
    bool m_keptFromEarlierRun = false;
    bool m_preparing = false;  // a fresh partial file is being made on the file queue
    bool m_preparedAhead = false;  // the partial file was made while queued and holds nothing yet
    bool m_finishing = false;  // a placement is under way
    bool m_startingOver = false;  // startOverInNewFile() is queued
    QUrl m_resolvedUrl;  // empty: every request goes to the download's URL
    mutable QUrl m_hostKeyOf;  // the URL m_hostKey was made from
    mutable QString m_hostKey;
    QString m_cookies;
    QString m_proxy;
    HeaderList m_headers;
    bool m_sizeGuessed = false;  // the probe had to assume the size
    bool m_awaitingProbe = false;
    QByteArray m_resumeData;
    QByteArray m_chunkValidator;  // the version of the file the chunks' bytes are of
    qint64 m_connections = 0;  // most chunk tasks running at once
    // The plan and the connections fetching it; the record gets snapshots of the plan.
    ChunkScheduler m_scheduler;
    bool m_segmented = false;  // a plan is being fetched
    QDateTime m_serverTime;       // the answer's Last-Modified, for the finished file
    std::shared_ptr<TransferTask> m_singleTask;
    std::shared_ptr<TransferTask> m_pausedTask;  // cancelled by a pause; its last event is awaited
    RetryEpisode m_singleRetry;  // of the single connection
    // The single connection as the stall rule sees it; `replacing`: its task is closing.
    ChunkScheduler::QuietConnection m_singleQuiet;
    bool m_singleReplacing = false;
    qint64 m_lastByteMs = -1;
    bool m_singleWaitingRetry = false;
    quint64 m_retryGeneration = 0;  // a wait of an older generation is dropped

    int m_versionRestarts = 0;  // starts over for a changed file since the last start by hand
    qint64 m_bytesAtLastCheck = -1;
    int m_quietChecks = 0;  // checks in a row without a new byte
};
