// A change of status republishes the four figures at once, moving counts at the next beat.
#include "DownloadWindowState.h"

#include "RecordFollowing.h"

#include "DownloadPresentation.h"
#include "TimeLeftFormat.h"
#include "model/ByteCountFormat.h"

// Supplies the progress and three texts of a single download's window, each computed from the
// download when it is read. setDownload gives followRecord the signals to watch and the changed
// signal to raise, and one changed covers all four properties. Speed and time left have a value
// only while the status is downloading; without a download the texts are empty and the progress is
// 0.
DownloadWindowState::DownloadWindowState(QObject *parent) : QObject(parent) {}

void DownloadWindowState::setDownload(Download *download)
{
    if (!followRecord(this, m_download, download,
                      {&Download::filesizeChanged, &Download::statusChanged, &Download::errorMessageChanged,
                       &Download::stalledChanged, &Download::queuePositionChanged},
                      &DownloadWindowState::changed,
                      {&Download::downloadedBytesChanged, &Download::speedChanged, &Download::secondsLeftChanged,
                       &Download::progressChanged}))
        return;
    emit downloadChanged();
    emit changed();
}

double DownloadWindowState::progress() const { return m_download ? m_download->progress() : 0.0; }

QString DownloadWindowState::bytesText() const
{
    if (!m_download)
        return {};
    // Outside a running transfer the row's status line is reused, so a failure shows its message
    // here too.
    if (m_download->status() != DownloadStatus::downloading)
        return statusText(RowFields::of(*m_download));
    // Goes straight to the byte counts, so a retry message or checksum progress does not replace
    // them in this text.
    const RowFields fields = RowFields::of(*m_download);
    return transferredText(fields.downloadedBytes, fields.filesize);
}

QString DownloadWindowState::speedText() const
{
    if (!m_download || m_download->status() != DownloadStatus::downloading)
        return {};
    return formatSpeed(m_download->speed());
}

QString DownloadWindowState::timeLeftText() const
{
    if (!m_download || m_download->status() != DownloadStatus::downloading)
        return {};
    // Nothing coming in: no time can be told.
    if (m_download->stalled())
        return QStringLiteral("\u2014");
    // Passes the bytes still to come, 60 for a size of 100 with 40 received. With a size of 0 that
    // difference would be negative, hence the flag saying whether the size can be relied on.
    return formatTimeLeft(m_download->filesize() - m_download->downloadedBytes(), m_download->secondsLeft(),
                          m_download->sizeKnown() && m_download->filesize() > 0);
}
