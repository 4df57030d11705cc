// Details state over the presentation rules.
#include "DownloadDetails.h"

#include "RecordFollowing.h"

#include "Clipboard.h"
#include "DetailsPresentation.h"
#include "DownloadPresentation.h"


// Exposes one download to the details view and signals when its figures may have changed. The
// getters store nothing: those showing formatted figures take a fresh DetailsFields snapshot at
// each read and pass it to the presentation functions. The record's signals are funnelled into the
// one changed() signal, after which the view reads the properties again. The download is held by a
// QPointer, so each getter tests for null and returns an empty value without one.
DownloadDetails::DownloadDetails(QObject *parent) : QObject(parent) {}

void DownloadDetails::setDownload(Download *download)
{
    // These signals are what keeps the view current: a getter that reads another field of the
    // record needs that field's change signal in one of the two lists. When the call returns
    // false, the setter ends without a signal.
    if (!followRecord(this, m_download, download,
                      {&Download::statusChanged, &Download::filesizeChanged, &Download::errorMessageChanged,
                       &Download::filenameChanged, &Download::destinationPathChanged, &Download::finalURLChanged,
                       &Download::stalledChanged, &Download::changesDetectableChanged, &Download::linkRefusedChanged,
                       &Download::sourcePageChanged, &Download::expectedChecksumChanged, &Download::verifiedChecksumChanged},
                      &DownloadDetails::changed,
                      {&Download::downloadedBytesChanged, &Download::progressChanged, &Download::speedChanged,
                       &Download::secondsLeftChanged, &Download::chunksChanged, &Download::verifyProgressChanged}))
        return;
    // Qt clears QPointers before it emits destroyed(), so the getters already see no download when
    // the view reads them again.
    if (download)
        connect(download, &QObject::destroyed, this, &DownloadDetails::changed);
    // Both are needed: the download property is notified by the first signal, the values derived
    // from it by the second.
    emit downloadChanged();
    emit changed();
}

QString DownloadDetails::filename() const { return m_download ? m_download->filename() : QString(); }

QString DownloadDetails::iconSymbol() const { return fileIcon(filename()); }

QString DownloadDetails::sourceUrl() const
{
    return m_download ? detailsSourceUrlText(DetailsFields::of(*m_download)) : QString();
}

QString DownloadDetails::finalUrl() const
{
    return m_download ? detailsFinalUrlText(DetailsFields::of(*m_download)) : QString();
}

QString DownloadDetails::destinationPath() const
{
    return m_download ? m_download->destinationPath() : QString();
}

QString DownloadDetails::sizeText() const
{
    return m_download ? detailsSizeText(DetailsFields::of(*m_download)) : QString();
}

QString DownloadDetails::downloadedText() const
{
    return m_download ? detailsDownloadedText(DetailsFields::of(*m_download)) : QString();
}

QString DownloadDetails::speedText() const
{
    return m_download ? detailsSpeedText(DetailsFields::of(*m_download)) : QString();
}

QString DownloadDetails::timeLeftText() const
{
    return m_download ? detailsTimeLeftText(DetailsFields::of(*m_download)) : QString();
}

QString DownloadDetails::checksumText() const
{
    return m_download ? detailsChecksumText(DetailsFields::of(*m_download)) : QString();
}

QString DownloadDetails::versionText() const
{
    return m_download ? detailsVersionText(DetailsFields::of(*m_download)) : QString();
}

int DownloadDetails::connectionCount() const
{
    return m_download ? detailsConnectionCount(DetailsFields::of(*m_download)) : 0;
}

QString DownloadDetails::statusText() const
{
    if (!m_download)
        return {};
    // The status by name; a failure's message has a line of its own.
    return m_download->statusName();
}

bool DownloadDetails::canChangeAddress() const
{
    // The two states in which the download has stopped short of its end and is not waiting in the
    // queue.
    return m_download && (m_download->status() == DownloadStatus::paused || m_download->status() == DownloadStatus::failed);
}

bool DownloadDetails::failed() const { return m_download && m_download->status() == DownloadStatus::failed; }

QString DownloadDetails::errorText() const
{
    if (!failed())
        return {};
    // The fallback serves a failure recorded without a message; outside the failed state the text
    // is empty even if the record still holds one.
    return m_download->errorMessage().value_or(QStringLiteral("Failed"));
}

QStringList DownloadDetails::actions() const
{
    if (!m_download)
        return {};
    QStringList actions = detailsActions(m_download->status(), m_removable);
    // A refused link and the page it came from: the browser can give a fresh one.
    if (m_download->status() == DownloadStatus::failed && m_download->linkRefused() && m_download->sourcePage().isValid())
        actions.prepend(QStringLiteral("getNewLink"));
    return actions;
}

void DownloadDetails::setRemovable(bool removable)
{
    if (removable == m_removable)
        return;
    m_removable = removable;
    // The offered actions depend on this flag, so they have to be read again as well.
    emit changed();
}

QVariantList DownloadDetails::segments() const
{
    QVariantList list;
    if (!m_download)
        return list;
    // QML reads each bar as a map, and these keys are the names it uses; renaming one here means
    // changing the view too. The list is built anew at each read.
    for (const SegmentBar &bar : segmentBars(DetailsFields::of(*m_download))) {
        list.append(QVariantMap{{QStringLiteral("start"), bar.start},
                                {QStringLiteral("width"), bar.width},
                                {QStringLiteral("done"), bar.done},
                                {QStringLiteral("complete"), bar.complete},
                                {QStringLiteral("firstByte"), bar.firstByte},
                                {QStringLiteral("lastByte"), bar.lastByte},
                                {QStringLiteral("receivedBytes"), bar.receivedBytes}});
    }
    return list;
}


// Copies the address in the form the view shows, as shownUrl() writes it, not the record's raw
// URL.
void DownloadDetails::copySourceUrl() const { copyToClipboard(sourceUrl()); }

void DownloadDetails::copyFinalUrl() const { copyToClipboard(finalUrl()); }
