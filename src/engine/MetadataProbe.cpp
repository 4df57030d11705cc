// What the server says about a file before it is fetched: size, name and range support.
#include "MetadataProbe.h"

#include "FileNaming.h"
#include "RequestDefaults.h"
#include "ServerDigest.h"
#include "model/ShownUrl.h"
#include "transfer/ContentRange.h"
#include "transfer/TransferSession.h"

#include <QPointer>

namespace {
// The server's name for the file, else the URL's; always safe to use.
QString suggestedFilename(const TransferResponse &response, const QUrl &url)
{
    if (auto name = filenameFromContentDisposition(response.value("Content-Disposition")))
        return sanitizedFilename(*name);
    // The answer's URL, reached after redirects, is preferred to the one asked for, which serves
    // only when the former has no last path component.
    QString name = lastPathComponent(response.url);
    if (name.isEmpty())
        name = lastPathComponent(url);
    return sanitizedFilename(name);
}

// Declared ahead because probeMetadata falls back to it from its callback.
void rangeTest(TransferSession &session, QObject *context, const QUrl &url, const QString &cookies,
               const QString &proxy, const DownloadEvents &events, std::function<void(ProbeResult)> done);
}  // namespace

// Sends a HEAD request. An answer below 400 settles the result; an error status or no answer leads
// to rangeTest, which then calls `done` instead.
void probeMetadata(TransferSession &session, QObject *context, const QUrl &url, const QString &cookies,
                   const HeaderList &headers, const DownloadEvents &events, std::function<void(ProbeResult)> done,
                   const QString &proxy)
{
    events.report({.kind = EngineEvent::metadataFetching, .name = shownUrl(url)});
    TransferRequest request(url, 60);
    request.method = "HEAD";
    request.timeoutInterval = 10;
    request.setHeader(QStringLiteral("User-Agent"), QLatin1String(kBrowserIdentification));
    request.setHeader(QStringLiteral("Accept"), QStringLiteral("*/*"));
    request.proxy = proxy;
    if (!cookies.isEmpty())
        request.setHeader(QStringLiteral("Cookie"), cookies);
    for (const auto &[name, value] : headers)
        request.setHeader(name, value);

    TransferSession *probes = &session;
    QPointer<QObject> guard(context);
    session.dataRequest(
        request, context, [probes, guard, url, cookies, proxy, events, done](const std::optional<TransferResponse> &response, const std::optional<TransferError> &error) {
            if (response)
                events.report({.kind = EngineEvent::metadataAnswered, .status = response->statusCode});
            if (response && response->statusCode < 400) {
                const qint64 length = response->expectedContentLength();
                ProbeResult result;
                // A length of zero counts as unknown, like a missing one, and the assumed size
                // takes its place; users of size must look at sizeKnown first.
                result.sizeKnown = length >= 1;
                result.size = result.sizeKnown ? length : kAssumedSize;
                result.filename = suggestedFilename(*response, url);
                result.finalUrl = response->url;
                result.validator = response->validator();
                result.checksum = serverChecksum(*response);
                const bool hasAcceptRanges = response->hasValue("Accept-Ranges");
                const QByteArray acceptRanges = response->value("Accept-Ranges");
                // Only the value "bytes", in whatever case, counts as support; a missing header or
                // "none" does not.
                result.rangeSupport = hasAcceptRanges && acceptRanges.toLower() == "bytes";
                events.report({.kind = EngineEvent::metadataSize,
                               .other = hasAcceptRanges ? QString::fromLatin1(acceptRanges) : QStringLiteral("none"),
                               .bytes = result.size, .rangeSupport = result.rangeSupport});
                done(result);
                return;
            }
            // An HTTP error is described by its status, a failed transfer by its own text; the
            // default TransferError covers the case where neither was given.
            const QString reason = response ? httpErrorDescription(response->statusCode)
                                            : error.value_or(TransferError{}).localizedDescription;
            events.report({.kind = EngineEvent::metadataFailed, .message = reason});
            // The completion runs on the context's thread, so the context and its session still live.
            if (guard)
                rangeTest(*probes, guard.data(), url, cookies, proxy, events, done);
        });
}

namespace {
// Asks for a single byte with an ordinary request, for servers that do not answer HEAD usefully.
// The status shows whether ranges work, and the headers can still give size, name and validator.
void rangeTest(TransferSession &session, QObject *context, const QUrl &url, const QString &cookies,
               const QString &proxy, const DownloadEvents &events, std::function<void(ProbeResult)> done)
{
    TransferRequest request(url, 60);
    request.setHeader(QStringLiteral("Range"), QStringLiteral("bytes=0-0"));
    request.setHeader(QStringLiteral("User-Agent"), QLatin1String(kBrowserIdentification));
    request.timeoutInterval = 5;
    request.proxy = proxy;
    if (!cookies.isEmpty())
        request.setHeader(QStringLiteral("Cookie"), cookies);

    QString urlName = sanitizedFilename(lastPathComponent(url));
    session.dataRequest(
        request, context, [url, urlName, events, done](const std::optional<TransferResponse> &response, const std::optional<TransferError> &) {
            // Filled in the order of ProbeResult's fields: assumed size, name from the URL,
            // rangeSupport true, sizeKnown false. With no answer at all this goes to the caller as
            // it is, so ranges are then assumed to work and finalUrl stays empty.
            ProbeResult result{kAssumedSize, urlName, true, false};
            if (!response) {
                events.report({.kind = EngineEvent::rangeTestFailed});
                done(result);
                return;
            }
            // Replaces the assumed true: a server that ignores Range answers 200 with the whole
            // file, which shows that ranges are not honoured.
            result.rangeSupport = response->statusCode == 206;
            // An error answer describes its own page and not the file, so its URL, validator and
            // checksum are left out. The empty finalUrl is what compareWithNewLink takes as no
            // answer.
            if (response->statusCode < 400) {
                result.finalUrl = response->url;
                result.validator = response->validator();
                result.checksum = serverChecksum(*response);
            }
            events.report({.kind = EngineEvent::rangeTestAnswered, .status = response->statusCode, .rangeSupport = result.rangeSupport});
            result.filename = suggestedFilename(*response, url);
            // A total in the range answer, or the length of a whole answer, is the real size.
            if (response->statusCode == 206) {
                // The content length of a 206 covers only the part sent, so the size comes from
                // the total: "bytes 0-0/5000" gives 5000 where the length would be 1. Without a
                // stated total the size stays assumed.
                const auto range = parseContentRange(response->value("Content-Range"));
                if (range && range->total && *range->total >= 1) {
                    result.size = *range->total;
                    result.sizeKnown = true;
                }
            } else if (response->statusCode == 200 && response->expectedContentLength() >= 1) {
                // A 200 carries the whole file, so here the content length itself is the size.
                result.size = response->expectedContentLength();
                result.sizeKnown = true;
            }
            done(result);
        });
}
}  // namespace
