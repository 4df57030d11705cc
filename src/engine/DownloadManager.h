// The download engine: the registry of downloads, the tables tying each one to its
// transfer tasks, cookies, headers and resume data, and the session every transfer runs on.
#pragma once

#include "FileOperations.h"
#include "http/HeaderList.h"
#include "model/Download.h"
#include "transfer/SessionConfiguration.h"
#include "transfer/TransferDelegate.h"
#include "transfer/TransferRequest.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

class TransferSession;
class TransferTask;

struct ProbeResult {
    qint64 size = 0;
    QString filename;
    bool rangeSupport = false;
    bool sizeKnown = false;  // false when the size is the assumed 104857600
};

class DownloadManager : public QObject, public TransferDelegate {
    Q_OBJECT
    Q_PROPERTY(QList<Download *> downloads READ downloads NOTIFY activeDownloadsChanged)
    Q_PROPERTY(double globalSpeed READ globalSpeed NOTIFY globalSpeedChanged)

public:
    enum class DownloadError { invalidResponse, rangeNotSupported, fileWriteError };
    Q_ENUM(DownloadError)

    static constexpr qint64 kAssumedSize = 104857600;
    static constexpr qint64 kSingleConnectionLimit = 2097152;
    static constexpr int kJoinThreads = 4;
    // The User-Agent of every request the engine sends.
    static constexpr const char *kBrowserIdentification =
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36";

    static DownloadManager &shared();
    explicit DownloadManager(const SessionConfiguration &configuration = SessionConfiguration::defaults(),
                             QObject *parent = nullptr);
    ~DownloadManager() override;

    // Asynchronous: probes, registers and starts the download; `done` runs on the main
    // thread once the transfer has been started, with the new record.
    void addDownload(const QUrl &url, const QString &cookies, const HeaderList &headers,
                     std::function<void(Download *)> done = {});
    // For QML: the result arrives as addDownloadFinished(requestId, download).
    Q_INVOKABLE int addDownloadRequest(const QUrl &url);

    Q_INVOKABLE void pauseDownload(Download *download);
    Q_INVOKABLE void resumeDownload(Download *download);
    Q_INVOKABLE void cancelDownload(Download *download);

    QMap<QUuid, Download *> activeDownloads() const;
    // The registry in the order downloads were added.
    QList<Download *> downloads() const;
    Download *download(const QUuid &id) const;
    double globalSpeed() const { return m_globalSpeed; }

    // Per-user folder for partial bodies and chunk files.
    QString temporaryDirectory() const;
    // "{id}_chunk_{index}" in the temporary directory.
    QString chunkFilePath(const Download *download, int index) const;

    // Inspection for tests.
    bool hasDownloadTask(const QUuid &id) const;
    int chunkTaskCount(const QUuid &id) const;  // -1 when there is no entry
    bool hasCookies(const QUuid &id) const;
    bool hasHeaders(const QUuid &id) const;
    bool hasResumeData(const QUuid &id) const;
    void updateGlobalSpeedAt(const QDateTime &now);  // one speed tick at a given instant

signals:
    void activeDownloadsChanged();
    void globalSpeedChanged();
    void downloadAdded(Download *download);
    void addDownloadFinished(int requestId, Download *download);
    // A download reached completed or failed.
    void downloadFinished(Download *download);

private:
    // TransferDelegate, on the delegate thread.
    void didWriteData(TransferTask &task, qint64 bytesWritten, qint64 totalBytesWritten,
                      qint64 totalBytesExpectedToWrite) override;
    void didFinishDownloadingTo(TransferTask &task, const QString &location) override;
    void didCompleteWithError(TransferTask &task, const std::optional<TransferError> &error) override;

    void fetchMetadata(const QUrl &url, const QString &cookies, const HeaderList &headers,
                       std::function<void(ProbeResult)> done);
    void rangeTest(const QUrl &url, const QString &cookies, std::function<void(ProbeResult)> done);
    void startDownload(Download *download);
    void startSimpleDownload(Download *download);
    void handleSimpleCompletion(Download *download, const QString &location);
    void startMultiThreadedDownload(Download *download);
    void handleChunkCompletion(Download *download, int chunkIndex, const QString &location);
    void combineChunks(Download *download);
    // The result being assembled.
    QString stagingPath(const Download *download) const;
    // Copies the given finished chunks to their places in the result.
    std::optional<FileError> placeChunks(const Download *download, const QList<int> &indices);
    void failJoin(Download *download, const FileError &error);
    // Drops a partly assembled result (cancel, a switch to one connection).
    void discardJoin(const Download *download);
    void fallBackToSingleConnection(Download *download);
    void failDownload(Download *download, const QString &message);
    // Stops the chunk tasks of a download and forgets them; their partial bodies stay unless discarded.
    void stopChunkTasks(const QUuid &id, bool discardPartialFiles);
    void removeTemporaryFiles(const Download *download) const;
    void finishCompletion(Download *download, const QString &placedPath, bool segmented);
    void startSpeedMonitoring();
    void updateGlobalSpeed();
    std::shared_ptr<Download> registeredDownload(const QUuid &id) const;
    // Whether `task` is the one the tables hold for this tag.
    bool isCurrentTask(const QUuid &id, const std::optional<qint64> &chunkIndex, const TransferTask &task) const;
    void addCookiesAndHeaders(const QUuid &id, TransferRequest &request) const;
    void runOnMainThread(std::function<void()> work);
    QString singlePartialPath(const Download *download) const;

    mutable QMutex m_lock;  // guards every map below
    QMap<QUuid, std::shared_ptr<Download>> m_activeDownloads;
    QList<std::shared_ptr<Download>> m_order;
    QSet<QUuid> m_guessedSizes;  // downloads whose size the probe had to assume
    QHash<QUuid, QSet<int>> m_placedChunks;  // chunks already copied into the result being assembled
    double m_globalSpeed = 0.0;
    QHash<QUuid, std::shared_ptr<TransferTask>> m_downloadTasks;
    QHash<QUuid, QMap<int, std::shared_ptr<TransferTask>>> m_chunkTasks;
    QHash<QUuid, QString> m_downloadCookies;
    QHash<QUuid, HeaderList> m_downloadHeaders;
    QHash<QUuid, QByteArray> m_downloadResumeData;
    QHash<QUuid, QByteArray> m_chunkValidators;  // the version of the file the chunk files hold
    QTimer *m_speedTimer = nullptr;
    struct Measurement {
        qint64 bytes;
        QDateTime time;
    };
    std::optional<Measurement> m_lastMeasurement;
    std::unique_ptr<TransferSession> m_session;
    int m_nextRequestId = 1;
};
