#include "Download.h"

#include <QMetaObject>
#include <QThread>
#include <algorithm>

Download::Download(const QUrl &url, const QString &filename, qint64 filesize, QObject *parent)
    : Download(QUuid::createUuid(), url, filename, filesize, parent)
{
}

Download::Download(const QUuid &id, const QUrl &url, const QString &filename, qint64 filesize, QObject *parent)
    : QObject(parent),
      m_id(id),
      m_idText(m_id.toString(QUuid::WithoutBraces).toUpper()),
      m_url(url),
      m_filename(filename),
      m_filesize(filesize),
      m_startedAt(QDateTime::currentDateTimeUtc())  // as the store gives it back; no time zone to look up
{
}

#define KESTRIFY_LOCKED_GET(member) \
    QMutexLocker lock(&m_mutex);    \
    return member

QUrl Download::finalURL() const { KESTRIFY_LOCKED_GET(m_finalURL); }
QString Download::filename() const { KESTRIFY_LOCKED_GET(m_filename); }
qint64 Download::filesize() const { KESTRIFY_LOCKED_GET(m_filesize); }
bool Download::sizeKnown() const { KESTRIFY_LOCKED_GET(m_sizeKnown); }
qint64 Download::downloadedBytes() const { KESTRIFY_LOCKED_GET(m_downloadedBytes); }
DownloadStatus Download::status() const { KESTRIFY_LOCKED_GET(m_status); }
double Download::speed() const { KESTRIFY_LOCKED_GET(m_speed); }
QList<DownloadChunk> Download::chunks() const { KESTRIFY_LOCKED_GET(m_chunks); }
int Download::chunkCount() const { KESTRIFY_LOCKED_GET(int(m_chunks.size())); }
QString Download::destinationPath() const { KESTRIFY_LOCKED_GET(m_destinationPath); }
std::optional<QString> Download::errorMessage() const { KESTRIFY_LOCKED_GET(m_errorMessage); }
std::optional<QDateTime> Download::startedAt() const { KESTRIFY_LOCKED_GET(m_startedAt); }
std::optional<QDateTime> Download::completedAt() const { KESTRIFY_LOCKED_GET(m_completedAt); }
QString Download::retryMessage() const { KESTRIFY_LOCKED_GET(m_retryMessage); }
bool Download::stalled() const { KESTRIFY_LOCKED_GET(m_stalled); }
bool Download::linkRefused() const { KESTRIFY_LOCKED_GET(m_linkRefused); }
QUrl Download::sourcePage() const { KESTRIFY_LOCKED_GET(m_sourcePage); }
QUrl Download::url() const { KESTRIFY_LOCKED_GET(m_url); }
int Download::queuePosition() const { KESTRIFY_LOCKED_GET(m_queuePosition); }
bool Download::changesDetectable() const { KESTRIFY_LOCKED_GET(m_changesDetectable); }
QString Download::expectedChecksum() const { KESTRIFY_LOCKED_GET(m_expectedChecksum); }
double Download::verifyProgress() const { KESTRIFY_LOCKED_GET(m_verifyProgress); }
QString Download::verifiedChecksum() const { KESTRIFY_LOCKED_GET(m_verifiedChecksum); }
std::optional<QString> Download::checksumStatedFor() const { KESTRIFY_LOCKED_GET(m_checksumStatedFor); }

#undef KESTRIFY_LOCKED_GET

double Download::progress() const
{
    QMutexLocker lock(&m_mutex);
    if (m_filesize < 1 || !m_sizeKnown)
        return 0.0;
    return double(m_downloadedBytes) / double(m_filesize);
}

qint64 Download::chunkBytesTotal() const
{
    QMutexLocker lock(&m_mutex);
    qint64 total = 0;
    for (const auto &chunk : m_chunks)
        total += chunk.downloadedBytes;
    return total;
}

bool Download::allChunksComplete() const
{
    QMutexLocker lock(&m_mutex);
    for (const auto &chunk : m_chunks)
        if (!chunk.isComplete)
            return false;
    return true;
}

void Download::publish(void (Download::*signal)(), bool affectsProgress)
{
    // Observers live on the object's thread; changes made elsewhere are told there.
    if (QThread::currentThread() == thread()) {
        emit(this->*signal)();
        if (affectsProgress)
            emit progressChanged();
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this, signal, affectsProgress] {
            emit(this->*signal)();
            if (affectsProgress)
                emit progressChanged();
        },
        Qt::QueuedConnection);
}

template <typename T, typename Equal>
void Download::assign(T &field, const T &value, Equal equal, void (Download::*signal)(), bool affectsProgress)
{
    {
        QMutexLocker lock(&m_mutex);
        if (equal(field, value))
            return;
        field = value;
    }
    publish(signal, affectsProgress);
}

namespace {
const auto same = [](const auto &a, const auto &b) { return a == b; };
// NaN always differs.
const auto sameDouble = [](double a, double b) { return a == b; };
}  // namespace

void Download::setFinalURL(const QUrl &value)
{
    assign(m_finalURL, value.isValid() && value != m_url ? value : QUrl(), same, &Download::finalURLChanged);
}
void Download::setFilename(const QString &value) { assign(m_filename, value, same, &Download::filenameChanged); }
void Download::setFilesize(qint64 value) { assign(m_filesize, value, same, &Download::filesizeChanged, true); }
void Download::setSizeKnown(bool value) { assign(m_sizeKnown, value, same, &Download::sizeKnownChanged, true); }
void Download::setDownloadedBytes(qint64 value)
{
    assign(m_downloadedBytes, value, same, &Download::downloadedBytesChanged, true);
}
void Download::setStatus(DownloadStatus value) { assign(m_status, value, same, &Download::statusChanged); }
void Download::setSpeed(double value) { assign(m_speed, value, sameDouble, &Download::speedChanged); }
void Download::setChunks(const QList<DownloadChunk> &value)
{
    assign(m_chunks, value, [](const auto &, const auto &) { return false; }, &Download::chunksChanged);
}
void Download::setDestinationPath(const QString &value)
{
    assign(m_destinationPath, value, same, &Download::destinationPathChanged);
}
void Download::setErrorMessage(const std::optional<QString> &value)
{
    assign(m_errorMessage, value, same, &Download::errorMessageChanged);
}
void Download::setStartedAt(const std::optional<QDateTime> &value)
{
    assign(m_startedAt, value, same, &Download::startedAtChanged);
}
void Download::setCompletedAt(const std::optional<QDateTime> &value)
{
    assign(m_completedAt, value, same, &Download::completedAtChanged);
}

void Download::setRetryMessage(const QString &value)
{
    assign(m_retryMessage, value, same, &Download::retryMessageChanged);
}

void Download::setStalled(bool value) { assign(m_stalled, value, same, &Download::stalledChanged); }
void Download::setLinkRefused(bool value) { assign(m_linkRefused, value, same, &Download::linkRefusedChanged); }
void Download::setSourcePage(const QUrl &value) { assign(m_sourcePage, value, same, &Download::sourcePageChanged); }
void Download::setUrl(const QUrl &value) { assign(m_url, value, same, &Download::urlChanged); }
void Download::setQueuePosition(int value) { assign(m_queuePosition, value, same, &Download::queuePositionChanged); }

void Download::setChangesDetectable(bool value)
{
    assign(m_changesDetectable, value, same, &Download::changesDetectableChanged);
}

void Download::setExpectedChecksum(const QString &value)
{
    assign(m_expectedChecksum, value, same, &Download::expectedChecksumChanged);
}

void Download::setVerifyProgress(double value)
{
    assign(m_verifyProgress, value < 0 ? -1.0 : std::min(value, 1.0), sameDouble, &Download::verifyProgressChanged);
}

void Download::setVerifiedChecksum(const QString &value)
{
    assign(m_verifiedChecksum, value, same, &Download::verifiedChecksumChanged);
}

void Download::setChecksumStatedFor(const std::optional<QString> &value)
{
    QMutexLocker lock(&m_mutex);
    m_checksumStatedFor = value;
}

void Download::setChunkDownloadedBytes(int index, qint64 value)
{
    {
        QMutexLocker lock(&m_mutex);
        if (index >= 0 && index < m_chunks.size()) {
            // Written into a copy: a reader on another thread may still hold the old list.
            QList<DownloadChunk> chunks = m_chunks;
            chunks[index].downloadedBytes = value;
            m_chunks = std::move(chunks);
        }
    }
    publish(&Download::chunksChanged, false);
}

void Download::setChunkComplete(int index, bool value)
{
    {
        QMutexLocker lock(&m_mutex);
        if (index >= 0 && index < m_chunks.size()) {
            // Written into a copy: a reader on another thread may still hold the old list.
            QList<DownloadChunk> chunks = m_chunks;
            chunks[index].isComplete = value;
            m_chunks = std::move(chunks);
        }
    }
    publish(&Download::chunksChanged, false);
}
