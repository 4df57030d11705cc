#include "Download.h"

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

void Download::calledOffItsThread(const char *member) const
{
    qFatal("Download::%s called on a thread that does not own the record", member);
}

#define KESTRIFY_OWNED_GET(member) \
    checkThread(__func__);         \
    return member

QUrl Download::finalURL() const { KESTRIFY_OWNED_GET(m_finalURL); }
QString Download::filename() const { KESTRIFY_OWNED_GET(m_filename); }
qint64 Download::filesize() const { KESTRIFY_OWNED_GET(m_filesize); }
bool Download::sizeKnown() const { KESTRIFY_OWNED_GET(m_sizeKnown); }
qint64 Download::downloadedBytes() const { KESTRIFY_OWNED_GET(m_downloadedBytes); }
double Download::speed() const { KESTRIFY_OWNED_GET(m_speed); }
qint64 Download::secondsLeft() const { KESTRIFY_OWNED_GET(m_secondsLeft); }
QList<DownloadChunk> Download::chunks() const { KESTRIFY_OWNED_GET(m_chunks); }
int Download::chunkCount() const { KESTRIFY_OWNED_GET(int(m_chunks.size())); }
QString Download::destinationPath() const { KESTRIFY_OWNED_GET(m_destinationPath); }
std::optional<QString> Download::errorMessage() const { KESTRIFY_OWNED_GET(m_errorMessage); }
std::optional<QDateTime> Download::startedAt() const { KESTRIFY_OWNED_GET(m_startedAt); }
std::optional<QDateTime> Download::completedAt() const { KESTRIFY_OWNED_GET(m_completedAt); }
QString Download::retryMessage() const { KESTRIFY_OWNED_GET(m_retryMessage); }
bool Download::stalled() const { KESTRIFY_OWNED_GET(m_stalled); }
bool Download::linkRefused() const { KESTRIFY_OWNED_GET(m_linkRefused); }
QUrl Download::sourcePage() const { KESTRIFY_OWNED_GET(m_sourcePage); }
QUrl Download::url() const { KESTRIFY_OWNED_GET(m_url); }
int Download::queuePosition() const { KESTRIFY_OWNED_GET(m_queuePosition); }
bool Download::changesDetectable() const { KESTRIFY_OWNED_GET(m_changesDetectable); }
QString Download::expectedChecksum() const { KESTRIFY_OWNED_GET(m_expectedChecksum); }
double Download::verifyProgress() const { KESTRIFY_OWNED_GET(m_verifyProgress); }
QString Download::verifiedChecksum() const { KESTRIFY_OWNED_GET(m_verifiedChecksum); }
std::optional<QString> Download::checksumStatedFor() const { KESTRIFY_OWNED_GET(m_checksumStatedFor); }

#undef KESTRIFY_OWNED_GET

double Download::progress() const
{
    checkThread(__func__);
    if (m_filesize < 1 || !m_sizeKnown)
        return 0.0;
    return double(m_downloadedBytes) / double(m_filesize);
}

qint64 Download::chunkBytesTotal() const
{
    checkThread(__func__);
    qint64 total = 0;
    for (const auto &chunk : m_chunks)
        total += chunk.downloadedBytes;
    return total;
}

bool Download::allChunksComplete() const
{
    checkThread(__func__);
    for (const auto &chunk : m_chunks)
        if (!chunk.isComplete)
            return false;
    return true;
}

void Download::publish(void (Download::*signal)(), bool affectsProgress)
{
    emit(this->*signal)();
    if (affectsProgress)
        emit progressChanged();
}

template <typename T, typename Equal>
void Download::assign(const char *member, T &field, const T &value, Equal equal, void (Download::*signal)(),
                      bool affectsProgress)
{
    checkThread(member);
    if (equal(field, value))
        return;
    field = value;
    publish(signal, affectsProgress);
}

namespace {
const auto same = [](const auto &a, const auto &b) { return a == b; };
// NaN always differs.
const auto sameDouble = [](double a, double b) { return a == b; };
}  // namespace

void Download::setFinalURL(const QUrl &value)
{
    assign(__func__, m_finalURL, value.isValid() && value != m_url ? value : QUrl(), same, &Download::finalURLChanged);
}
void Download::setFilename(const QString &value) { assign(__func__, m_filename, value, same, &Download::filenameChanged); }
void Download::setFilesize(qint64 value) { assign(__func__, m_filesize, value, same, &Download::filesizeChanged, true); }
void Download::setSizeKnown(bool value) { assign(__func__, m_sizeKnown, value, same, &Download::sizeKnownChanged, true); }
void Download::setDownloadedBytes(qint64 value)
{
    assign(__func__, m_downloadedBytes, value, same, &Download::downloadedBytesChanged, true);
}
void Download::setStatus(DownloadStatus value) { assign(__func__, m_status, value, same, &Download::statusChanged); }
void Download::setSpeed(double value) { assign(__func__, m_speed, value, sameDouble, &Download::speedChanged); }
void Download::setSecondsLeft(qint64 value)
{
    assign(__func__, m_secondsLeft, value, same, &Download::secondsLeftChanged);
}
void Download::setChunks(const QList<DownloadChunk> &value)
{
    assign(__func__, m_chunks, value, [](const auto &, const auto &) { return false; }, &Download::chunksChanged);
}
void Download::setDestinationPath(const QString &value)
{
    assign(__func__, m_destinationPath, value, same, &Download::destinationPathChanged);
}
void Download::setErrorMessage(const std::optional<QString> &value)
{
    assign(__func__, m_errorMessage, value, same, &Download::errorMessageChanged);
}
void Download::setStartedAt(const std::optional<QDateTime> &value)
{
    assign(__func__, m_startedAt, value, same, &Download::startedAtChanged);
}
void Download::setCompletedAt(const std::optional<QDateTime> &value)
{
    assign(__func__, m_completedAt, value, same, &Download::completedAtChanged);
}

void Download::setRetryMessage(const QString &value)
{
    assign(__func__, m_retryMessage, value, same, &Download::retryMessageChanged);
}

void Download::setStalled(bool value) { assign(__func__, m_stalled, value, same, &Download::stalledChanged); }
void Download::setLinkRefused(bool value) { assign(__func__, m_linkRefused, value, same, &Download::linkRefusedChanged); }
void Download::setSourcePage(const QUrl &value) { assign(__func__, m_sourcePage, value, same, &Download::sourcePageChanged); }
void Download::setUrl(const QUrl &value) { assign(__func__, m_url, value, same, &Download::urlChanged); }
void Download::setQueuePosition(int value) { assign(__func__, m_queuePosition, value, same, &Download::queuePositionChanged); }

void Download::setChangesDetectable(bool value)
{
    assign(__func__, m_changesDetectable, value, same, &Download::changesDetectableChanged);
}

void Download::setExpectedChecksum(const QString &value)
{
    assign(__func__, m_expectedChecksum, value, same, &Download::expectedChecksumChanged);
}

void Download::setVerifyProgress(double value)
{
    assign(__func__, m_verifyProgress, value < 0 ? -1.0 : std::min(value, 1.0), sameDouble, &Download::verifyProgressChanged);
}

void Download::setVerifiedChecksum(const QString &value)
{
    assign(__func__, m_verifiedChecksum, value, same, &Download::verifiedChecksumChanged);
}

void Download::setChecksumStatedFor(const std::optional<QString> &value)
{
    checkThread(__func__);
    m_checksumStatedFor = value;
}

void Download::setChunkDownloadedBytes(int index, qint64 value)
{
    checkThread(__func__);
    if (index >= 0 && index < m_chunks.size())
        m_chunks[index].downloadedBytes = value;
    publish(&Download::chunksChanged, false);
}

void Download::setChunkComplete(int index, bool value)
{
    checkThread(__func__);
    if (index >= 0 && index < m_chunks.size())
        m_chunks[index].isComplete = value;
    publish(&Download::chunksChanged, false);
}
