// Redirects resolved once: the chunks ask the URL the probe ended at, and a chunk refused
// there goes back to the download's own URL.
#include "DownloadJob.h"
#include "ExpiredLink.h"

#include "http/HeaderSafety.h"
#include "transfer/TransferRequest.h"
#include "transfer/TransferTask.h"

namespace {
QString originOf(const QUrl &url)
{
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
    return url.scheme() + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':') + QString::number(url.port(defaultPort));
}


}  // namespace

void DownloadJob::setResolvedUrl(const QUrl &url)
{
    m_resolvedUrl = url.isValid() && url != m_record->url() ? url : QUrl();
    m_record->setFinalURL(m_resolvedUrl);
}

QString DownloadJob::hostKey() const
{
    // Asked for on every pass of the queue: made again only when the URL changed.
    const QUrl &from = m_resolvedUrl.isEmpty() ? m_record->url() : m_resolvedUrl;
    if (m_hostKey.isEmpty() || from != m_hostKeyOf) {
        m_hostKey = originOf(from);
        m_hostKeyOf = from;
    }
    return m_hostKey;
}

void DownloadJob::addCookiesAndHeaders(TransferRequest &request) const
{
    if (originOf(request.url) != originOf(m_record->url()))
        return;
    if (!m_cookies.isEmpty())
        request.setHeader(QStringLiteral("Cookie"), m_cookies);
    // What the transfer decides itself is never the caller's, whatever the list holds.
    for (const auto &[name, value] : m_headers)
        if (!isTransferOwnedHeader(name))
            request.setHeader(name, value);
}

bool DownloadJob::retryAtOriginalUrl(SlotId id, const TransferError &error)
{
    ChunkScheduler::Slot *slot = m_scheduler.slot(id);
    if (!slot || !slot->task || slot->task->originalRequest().url == m_record->url() || !refusesExpiredLink(error.httpStatus))
        return false;
    report({.kind = EngineEvent::resolvedUrlRefused, .chunk = slot->chunk, .status = error.httpStatus});
    // Once for the whole download: every later request goes to the original URL too.
    m_resolvedUrl = QUrl();
    m_record->setFinalURL(QUrl());
    recordChange(JobChange::finalUrl);
    m_scheduler.pieceEnded(*slot);
    if (!startPiece(id, true) && m_segmented)
        m_scheduler.removeSlot(id);
    return true;
}

bool refusesExpiredLink(int status) { return status == 403 || status == 404 || status == 410; }

QUrl sourcePageOf(const HeaderList &headers)
{
    for (const auto &[name, value] : headers) {
        if (name.compare(QLatin1String("Referer"), Qt::CaseInsensitive) != 0)
            continue;
        const QUrl page(value, QUrl::StrictMode);
        if (page.isValid() && (page.scheme() == QLatin1String("http") || page.scheme() == QLatin1String("https")))
            return page;
    }
    return {};
}
