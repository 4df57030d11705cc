/*
 * Looks for control characters in the raw text before QUrl can encode or drop them, then checks
 * the parsed host and scheme.
 */
#include "DownloadUrl.h"

std::optional<QUrl> downloadUrl(const QString &text)
{
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return std::nullopt;
    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        return std::nullopt;
    return url;
}
