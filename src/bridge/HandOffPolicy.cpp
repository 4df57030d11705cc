// Decline rules: only requests that say the browser started them can be declined; an
// explicit request (the link menu) and a request that names no source are always taken.
#include "HandOffPolicy.h"

#include <QMutexLocker>

void HandOffPolicy::setSettings(const BridgeSettings &settings)
{
    QMutexLocker locker(&m_lock);
    m_settings = settings;
}

BridgeSettings HandOffPolicy::settings() const
{
    QMutexLocker locker(&m_lock);
    return m_settings;
}

bool HandOffPolicy::isWebPageType(const QString &mimeType)
{
    const QString essence = mimeType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    return essence == QLatin1String("text/html") || essence == QLatin1String("application/xhtml+xml");
}

std::optional<QString> HandOffPolicy::declineReason(const BridgeRequest &request) const
{
    if (request.source != BridgeRequest::Source::Browser)
        return std::nullopt;
    const BridgeSettings current = settings();
    if (!current.interceptBrowser)
        return QString::fromLatin1(kBrowserIntegrationOff);
    if (current.skipWebPages && isWebPageType(request.mimeType))
        return QString::fromLatin1(kWebPage);
    return std::nullopt;
}
