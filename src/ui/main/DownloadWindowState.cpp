// A change of status republishes the four figures at once, moving counts at the next beat.
#include "DownloadWindowState.h"

#include "RecordFollowing.h"

#include "ByteCountFormat.h"
#include "DownloadPresentation.h"
#include "SpeedFormat.h"
#include "TimeLeftFormat.h"

DownloadWindowState::DownloadWindowState(QObject *parent) : QObject(parent) {}

void DownloadWindowState::setDownload(Download *download)
{
    if (!followRecord(this, m_download, download,
                      {&Download::filesizeChanged, &Download::statusChanged, &Download::errorMessageChanged},
                      &DownloadWindowState::changed,
                      {&Download::downloadedBytesChanged, &Download::speedChanged, &Download::progressChanged}))
        return;
    emit downloadChanged();
    emit changed();
}

double DownloadWindowState::progress() const { return m_download ? m_download->progress() : 0.0; }

QString DownloadWindowState::bytesText() const
{
    if (!m_download)
        return {};
    if (m_download->status() != DownloadStatus::downloading)
        return statusText(RowFields::of(*m_download));
    return formatByteCount(m_download->downloadedBytes()) + QStringLiteral(" / ") +
           formatByteCount(m_download->filesize());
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
    return formatTimeLeft(m_download->filesize() - m_download->downloadedBytes(), m_download->speed(),
                          m_download->filesize() > 0);
}
