// Redirect following: the session follows redirects itself, so that it decides which
// headers go along to another origin and how many hops a request may take.
#include "RedirectFollowing.h"

#include "TransferErrorMapping.h"
#include "TransferSessionCore.h"

namespace {
QString origin(const QUrl &url)
{
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
    return url.scheme() + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':') +
           QString::number(url.port(defaultPort));
}

// Headers that may follow a redirect to another origin.
bool travelsAcrossOrigins(const QString &name)
{
    static const char *allowed[] = {"User-Agent", "Accept", "Accept-Encoding", "Range", "If-Range"};
    for (const char *header : allowed)
        if (name.compare(QLatin1String(header), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}
}  // namespace

bool isHttpScheme(const QUrl &url) { return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"); }

bool isRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

void TransferSessionCore::followRedirect(TransferJob *job)
{
    char *location = nullptr;
    curl_easy_getinfo(job->easy, CURLINFO_REDIRECT_URL, &location);
    const QUrl next = location ? QUrl(QString::fromUtf8(location), QUrl::StrictMode) : QUrl();
    if (!next.isValid() || next.isEmpty()) {
        finishAny(job, makeError(TransferError::badServerResponse, QStringLiteral("The server sent an invalid redirect.")));
        return;
    }
    if (!isHttpScheme(next)) {
        finishAny(job, makeError(TransferError::unsupportedURL, QStringLiteral("unsupported URL")));
        return;
    }
    if (++job->redirects > config.maximumRedirects) {
        finishAny(job, makeError(TransferError::tooManyRedirects, QStringLiteral("too many HTTP redirects")));
        return;
    }
    if (origin(next) != origin(job->request.url)) {
        // Cookies and the caller's own headers stay with the origin they were given for.
        job->request.headers.removeIf([](const auto &header) { return !travelsAcrossOrigins(header.first); });
    }
    if (job->status == 303 && job->request.method != "HEAD")
        job->request.method = "GET";
    job->request.url = next;
    if (job->task)
        closeFile(job);
    launch(job);
}
