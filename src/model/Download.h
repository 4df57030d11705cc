// The record of one download, shared by the engine and the UI.
// Threads: the record belongs to the thread it was made on (the main thread; it is never moved to
// another). Only there are its fields read and written, and every getter and setter checks that it
// runs there: a call from any other thread stops the program, naming the member. A change is
// published at once, and only when the value differs (chunks: every change is published). `id` and
// `idText` never change and may be read anywhere.
#pragma once

#include "DownloadChunk.h"
#include "DownloadStatus.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QUrl>
#include <QUuid>
#include <optional>
#include <thread>

class Download : public QObject {
    Q_OBJECT
    Q_PROPERTY(QUuid id READ id CONSTANT)
    Q_PROPERTY(QString idText READ idText CONSTANT)
    Q_PROPERTY(QUrl url READ url NOTIFY urlChanged)
    // Where the redirects of `url` ended; empty when there were none or they are not known yet.
    Q_PROPERTY(QUrl finalURL READ finalURL WRITE setFinalURL NOTIFY finalURLChanged)
    Q_PROPERTY(QString filename READ filename WRITE setFilename NOTIFY filenameChanged)
    Q_PROPERTY(qint64 filesize READ filesize WRITE setFilesize NOTIFY filesizeChanged)
    Q_PROPERTY(bool sizeKnown READ sizeKnown WRITE setSizeKnown NOTIFY sizeKnownChanged)
    Q_PROPERTY(qint64 downloadedBytes READ downloadedBytes WRITE setDownloadedBytes NOTIFY downloadedBytesChanged)
    Q_PROPERTY(DownloadStatus status READ status WRITE setStatus NOTIFY statusChanged)
    Q_PROPERTY(QString statusName READ statusName NOTIFY statusChanged)
    // Bytes a second over the last few seconds (the engine's SpeedEstimator), measured again from
    // each start, resume and relaunch.
    Q_PROPERTY(double speed READ speed WRITE setSpeed NOTIFY speedChanged)
    // Seconds until the rest is in at `speed`; -1 while that cannot be told (no rate yet, or the
    // size is not known).
    Q_PROPERTY(qint64 secondsLeft READ secondsLeft WRITE setSecondsLeft NOTIFY secondsLeftChanged)
    Q_PROPERTY(QList<DownloadChunk> chunks READ chunks WRITE setChunks NOTIFY chunksChanged)
    Q_PROPERTY(QString destinationPath READ destinationPath WRITE setDestinationPath NOTIFY destinationPathChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(bool hasErrorMessage READ hasErrorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QDateTime startedAt READ startedAtValue NOTIFY startedAtChanged)
    Q_PROPERTY(QDateTime completedAt READ completedAtValue NOTIFY completedAtChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    // While a failed transfer waits to be tried again: "Retrying in {n} s (attempt {k} of {max})"; else empty.
    Q_PROPERTY(QString retryMessage READ retryMessage WRITE setRetryMessage NOTIFY retryMessageChanged)
    // True while a running download has received nothing for a few seconds (a stall, or a wait
    // for an answer or a retry): no time left can be told.
    Q_PROPERTY(bool stalled READ stalled WRITE setStalled NOTIFY stalledChanged)
    // Failed because its link was refused (an expired signed link, as like as not) with bytes kept.
    Q_PROPERTY(bool linkRefused READ linkRefused NOTIFY linkRefusedChanged)
    // The page the download was started from (its request's Referer); empty when not known.
    Q_PROPERTY(QUrl sourcePage READ sourcePage NOTIFY sourcePageChanged)
    // Its place among the queued downloads (1: next to start); 0 when it is not queued.
    Q_PROPERTY(int queuePosition READ queuePosition WRITE setQueuePosition NOTIFY queuePositionChanged)
    // False when the server names no version of the file (no ETag, no Last-Modified): a change
    // of it on the server is then seen only by its length.
    Q_PROPERTY(bool changesDetectable READ changesDetectable WRITE setChangesDetectable NOTIFY changesDetectableChanged)
    // The sum the finished file must have, as "sha-256=hex" (Checksum::text()); empty: none asked.
    Q_PROPERTY(QString expectedChecksum READ expectedChecksum WRITE setExpectedChecksum NOTIFY expectedChecksumChanged)
    // While the finished file is read to check its sum, the part read (0 to 1); -1 otherwise.
    Q_PROPERTY(double verifyProgress READ verifyProgress WRITE setVerifyProgress NOTIFY verifyProgressChanged)
    Q_PROPERTY(bool verifying READ verifying NOTIFY verifyProgressChanged)
    // The algorithm whose sum the finished file was found to have ("SHA-256"); empty until then.
    Q_PROPERTY(QString verifiedChecksum READ verifiedChecksum WRITE setVerifiedChecksum NOTIFY verifiedChecksumChanged)

public:
    Download(const QUrl &url, const QString &filename, qint64 filesize, QObject *parent = nullptr);
    // A download kept from an earlier run, under its own id.
    Download(const QUuid &id, const QUrl &url, const QString &filename, qint64 filesize, QObject *parent = nullptr);

    QUuid id() const { return m_id; }
    // Canonical upper-case hyphenated text of the id.
    QString idText() const { return m_idText; }
    QUrl url() const;
    // A new link for the same file (checked by the engine before it is given).
    void setUrl(const QUrl &value);
    QUrl finalURL() const;

    QString filename() const;
    qint64 filesize() const;
    // False while `filesize` is only the probe's assumption (the server named no length).
    bool sizeKnown() const;
    qint64 downloadedBytes() const;
    // Inline: the queue asks every download's status at each of its passes.
    DownloadStatus status() const
    {
        checkThread("status");
        return m_status;
    }
    QString statusName() const { return statusRawValue(status()); }
    double speed() const;
    qint64 secondsLeft() const;
    QList<DownloadChunk> chunks() const;
    int chunkCount() const;
    QString destinationPath() const;
    std::optional<QString> errorMessage() const;
    QString errorMessageText() const { return errorMessage().value_or(QString()); }
    bool hasErrorMessage() const { return errorMessage().has_value(); }
    std::optional<QDateTime> startedAt() const;
    QDateTime startedAtValue() const { return startedAt().value_or(QDateTime()); }
    std::optional<QDateTime> completedAt() const;
    QDateTime completedAtValue() const { return completedAt().value_or(QDateTime()); }
    double progress() const;
    QString retryMessage() const;
    bool stalled() const;
    bool linkRefused() const;
    QUrl sourcePage() const;
    int queuePosition() const;
    bool changesDetectable() const;
    QString expectedChecksum() const;
    double verifyProgress() const;
    bool verifying() const { return verifyProgress() >= 0; }
    QString verifiedChecksum() const;
    // Set when the expected sum is the one the server stated, to the version of the file it was
    // stated for (ETag or Last-Modified; empty: none named); none for a sum the user gave. Not shown.
    std::optional<QString> checksumStatedFor() const;
    void setChecksumStatedFor(const std::optional<QString> &value);

    // Kept only when it differs from `url`; anything else clears it.
    void setFinalURL(const QUrl &value);
    void setFilename(const QString &value);
    void setFilesize(qint64 value);
    void setSizeKnown(bool value);
    void setDownloadedBytes(qint64 value);
    void setStatus(DownloadStatus value);
    void setSpeed(double value);
    void setSecondsLeft(qint64 value);
    void setChunks(const QList<DownloadChunk> &value);
    void setDestinationPath(const QString &value);
    void setErrorMessage(const std::optional<QString> &value);
    void setStartedAt(const std::optional<QDateTime> &value);
    void setCompletedAt(const std::optional<QDateTime> &value);
    void setRetryMessage(const QString &value);
    void setStalled(bool value);
    void setLinkRefused(bool value);
    void setSourcePage(const QUrl &value);
    void setQueuePosition(int value);
    void setChangesDetectable(bool value);
    void setExpectedChecksum(const QString &value);
    void setVerifyProgress(double value);
    void setVerifiedChecksum(const QString &value);

    // In-place changes of one chunk; each publishes a change of chunks.
    // Out-of-range indices change nothing but still publish.
    void setChunkDownloadedBytes(int index, qint64 value);
    void setChunkComplete(int index, bool value);
    // Sum of downloadedBytes over all chunks.
    qint64 chunkBytesTotal() const;
    bool allChunksComplete() const;

signals:
    void urlChanged();
    void finalURLChanged();
    void filenameChanged();
    void filesizeChanged();
    void sizeKnownChanged();
    void downloadedBytesChanged();
    void statusChanged();
    void speedChanged();
    void secondsLeftChanged();
    void chunksChanged();
    void destinationPathChanged();
    void errorMessageChanged();
    void startedAtChanged();
    void completedAtChanged();
    void progressChanged();
    void retryMessageChanged();
    void stalledChanged();
    void linkRefusedChanged();
    void sourcePageChanged();
    void queuePositionChanged();
    void changesDetectableChanged();
    void expectedChecksumChanged();
    void verifyProgressChanged();
    void verifiedChecksumChanged();

private:
    template <typename T, typename Equal>
    void assign(const char *member, T &field, const T &value, Equal equal, void (Download::*signal)(),
                bool affectsProgress = false);
    void publish(void (Download::*signal)(), bool affectsProgress);
    // Stops the program when called off the record's thread (a compare of thread ids, cheaper
    // than the lock it replaces: QThread::currentThread() is not).
    void checkThread(const char *member) const
    {
        if (std::this_thread::get_id() != m_owner) [[unlikely]]
            calledOffItsThread(member);
    }
    [[noreturn]] void calledOffItsThread(const char *member) const;

    const QUuid m_id;
    const QString m_idText;
    QUrl m_url;
    const std::thread::id m_owner = std::this_thread::get_id();  // the thread it was made on; never moved

    QUrl m_finalURL;
    QString m_filename;
    qint64 m_filesize = 0;
    bool m_sizeKnown = true;
    qint64 m_downloadedBytes = 0;
    DownloadStatus m_status = DownloadStatus::queued;
    double m_speed = 0.0;
    qint64 m_secondsLeft = -1;
    QList<DownloadChunk> m_chunks;
    QString m_destinationPath;
    std::optional<QString> m_errorMessage;
    std::optional<QDateTime> m_startedAt;
    std::optional<QDateTime> m_completedAt;
    QString m_retryMessage;
    bool m_stalled = false;
    bool m_linkRefused = false;
    QUrl m_sourcePage;
    int m_queuePosition = 0;
    bool m_changesDetectable = true;
    QString m_expectedChecksum;
    double m_verifyProgress = -1;
    QString m_verifiedChecksum;
    std::optional<QString> m_checksumStatedFor;
};
