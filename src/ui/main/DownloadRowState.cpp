// Row state over the presentation rules.
#include "DownloadRowState.h"

#include "RecordFollowing.h"

#include "Clipboard.h"

#include "DownloadPresentation.h"
#include "model/Download.h"

#include <algorithm>

// Presents one download to a QML row as ready-made properties. Nothing shown is cached: each
// getter reads the download when asked and applies the shared presentation rules, and the changed
// signal tells bindings to read again. setDownload hands followRecord two groups of signals, one
// tied to changed and one, for moving figures, to bytesMoved. Without a download, the getters fall
// back to empty text, false, zero or the plain document icon.
DownloadRowState::DownloadRowState(QObject *parent) : QObject(parent) {}

void DownloadRowState::setDownload(Download *download)
{
    if (!followRecord(this, m_download, download,
                      {&Download::statusChanged, &Download::filesizeChanged, &Download::sizeKnownChanged, &Download::errorMessageChanged,
                       &Download::filenameChanged, &Download::retryMessageChanged, &Download::queuePositionChanged,
                       &Download::verifiedChecksumChanged},
                      &DownloadRowState::changed, {&Download::downloadedBytesChanged, &Download::progressChanged,
                                                    &Download::verifyProgressChanged},
                      &DownloadRowState::bytesMoved))
        return;
    // m_download is null once the download is destroyed, so this signal makes the row read its
    // empty values.
    if (download)
        connect(download, &QObject::destroyed, this, &DownloadRowState::changed);
    emit downloadChanged();
    emit changed();
}

// Moving figures refresh the texts in any status, but the beat advances only while the status is
// downloading, so a late figure after a pause leaves the activity bars still.
void DownloadRowState::bytesMoved()
{
    emit changed();
    if (m_download && m_download->status() == DownloadStatus::downloading) {
        ++m_activityBeat;
        emit activityBeatChanged();
    }
}

double DownloadRowState::progress() const
{
    // Keeps the bar within its track: a progress of 1.2 is drawn as 1.
    return m_download ? std::clamp(m_download->progress(), 0.0, 1.0) : 0.0;
}

// Without a known size there is no share to draw, even while the download runs.
bool DownloadRowState::showsProgressBar() const
{
    return m_download && m_download->sizeKnown() && m_download->filesize() > 0 &&
           (m_download->status() == DownloadStatus::downloading || m_download->status() == DownloadStatus::paused);
}

QString DownloadRowState::statusText() const
{
    // The leading :: is needed, since inside the class the plain name finds this member, which
    // takes no argument.
    return m_download ? ::statusText(RowFields::of(*m_download)) : QString();
}

QString DownloadRowState::iconSymbol() const
{
    return fileIcon(m_download ? m_download->filename() : QString());
}

bool DownloadRowState::showsTransferButtons() const
{
    return m_download && rowControls(m_download->status()).transferButtons;
}

QString DownloadRowState::toggleSymbol() const
{
    return m_download ? rowControls(m_download->status()).toggleSymbol : QString();
}

bool DownloadRowState::showsActivityBars() const
{
    return m_download && rowControls(m_download->status()).activityBars;
}

bool DownloadRowState::showsPurpleBorder() const
{
    return m_download && rowControls(m_download->status()).purpleBorder;
}

bool DownloadRowState::showsError() const
{
    return m_download && rowControls(m_download->status()).errorStyle;
}

// Adds the share only to a running download with a size of at least 1 byte. The fraction is
// dropped, so 0.626 is read as "62 percent".
QString DownloadRowState::accessibleDescription() const
{
    if (!m_download)
        return {};
    const QString status = statusText();
    const DownloadStatus state = m_download->status();
    // The paused text names its percentage already.
    if (state != DownloadStatus::downloading || m_download->filesize() < 1)
        return status;
    const int percent = int(m_download->progress() * 100.0);
    return QStringLiteral("%1, %2 percent").arg(status).arg(percent);
}

// Hands the action to QML as a word; an empty string means that pressing the button does nothing.
QString DownloadRowState::toggleAction() const
{
    if (!m_download)
        return {};
    switch (::toggleAction(m_download->status())) {
    case ToggleAction::pause:
        return QStringLiteral("pause");
    case ToggleAction::resume:
        return QStringLiteral("resume");
    case ToggleAction::none:
        break;
    }
    return {};
}

void DownloadRowState::copyAddress() const
{
    if (m_download)
        copyToClipboard(m_download->url().toString());
}
