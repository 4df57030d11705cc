/*
 * Checks the proxy URL and returns either a usable one or an error. On error `url` stays empty, as
 * it does with the proxy off, so callers must look at `error` first.
 */
#include "ProxySettings.h"

#include "model/ShownUrl.h"

#include <QUrl>

ProxyChoice chooseProxy(bool enabled, const QString &url)
{
    ProxyChoice choice;
    if (!enabled)
        return choice;
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    const bool known = scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                       scheme == QLatin1String("socks5") || scheme == QLatin1String("socks5h");
    const bool bare = parsed.path().isEmpty() || parsed.path() == QLatin1String("/");
    if (!parsed.isValid() || !known || parsed.host().isEmpty() || !bare || parsed.hasQuery() || parsed.hasFragment()) {
        // Without a host there is nothing reliable to show, so the text typed is left out.
        choice.error = parsed.isValid() && !parsed.host().isEmpty()
                           ? QStringLiteral("The proxy URL is not usable: %1").arg(shownUrl(parsed))
                           : QStringLiteral("The proxy URL is not valid.");
        return choice;
    }
    choice.url = parsed.toString(QUrl::FullyEncoded);
    choice.shownUrl = shownUrl(parsed);
    return choice;
}
