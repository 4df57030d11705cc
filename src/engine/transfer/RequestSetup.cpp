// Request set-up: the Range a task asks for, the partial file it writes to, and the easy
// handle's options for the request as it is sent now.
#include "RequestSetup.h"

#include "BodyWriter.h"
#include "RedirectFollowing.h"
#include "TransferErrorMapping.h"
#include "TransferSessionCore.h"
#include "http/HeaderSafety.h"

#include <algorithm>

namespace {
constexpr long kBufferSize = 256 * 1024;
}  // namespace

long curlMinimumTlsVersion(int tlsProtocolVersion)
{
    switch (tlsProtocolVersion) {
    case 0x0301:
        return CURL_SSLVERSION_TLSv1_0;
    case 0x0302:
        return CURL_SSLVERSION_TLSv1_1;
    case 0x0303:
        return CURL_SSLVERSION_TLSv1_2;
    case 0x0304:
        return CURL_SSLVERSION_TLSv1_3;
    default:
        return tlsProtocolVersion < 0x0301 ? CURL_SSLVERSION_TLSv1 : CURL_SSLVERSION_TLSv1_3;
    }
}

// After a finish call this returns at once, because that call leads on to destroyJob and the job
// must not be touched again. followRedirect comes back here with the same job once it has changed
// the URL.
void TransferSessionCore::launch(TransferJob *job)
{
    TransferTask *task = job->task.get();
    const TransferTaskOptions options = task ? task->m_options : TransferTaskOptions{};
    resetAnswer(job);
    // A reference, so header changes made here stay in the job and are met again by the next
    // launch; that is why leftover Range and If-Range headers are removed explicitly below.
    TransferRequest &request = job->request;
    job->heldVersion.clear();

    if (!isHttpScheme(request.url)) {
        finishAny(job, makeError(TransferError::unsupportedURL, QStringLiteral("unsupported URL")));
        return;
    }

    if (task) {
        const qint64 rangeEnd = task->rangeEnd();
        if (options.managedRange) {
            // With rangeBase 1000 and 500 bytes kept, first is 1500. The end is inclusive, so an
            // end of 1499 leaves nothing to ask for, while 1999 gives "bytes=1500-1999". A
            // negative end leaves the range open: "bytes=1500-".
            const qint64 first = options.rangeBase + job->keep;
            if (rangeEnd >= 0 && first > rangeEnd) {
                // The partial file already holds the whole range.
                job->alreadyComplete = true;
                if (openFile(job))
                    finishSuccess(job);
                return;
            }
            if (first == 0 && rangeEnd < 0) {
                request.removeHeader(QStringLiteral("Range"));
                request.removeHeader(QStringLiteral("If-Range"));
            } else {
                QString range = QStringLiteral("bytes=%1-").arg(first);
                if (rangeEnd >= 0)
                    range += QString::number(rangeEnd);
                request.setHeader(QStringLiteral("Range"), range);
                // Every range asks for the version the download is of, first ranges too: the
                // server answers another one with the whole body instead.
                job->heldVersion =
                    !options.ifRange.isEmpty() ? options.ifRange : job->accepted ? job->accepted->validator() : QByteArray();
                // The task's own ifRange wins over the validator of the accepted answer. With
                // neither, an If-Range set by an earlier launch has to go, as no version is known
                // to hold the server to.
                if (!job->heldVersion.isEmpty())
                    request.setHeader(QStringLiteral("If-Range"), QString::fromLatin1(job->heldVersion));
                else
                    request.removeHeader(QStringLiteral("If-Range"));
            }
        } else if (job->keep > 0) {
            // The range is the caller's: a restart takes the whole body again.
            job->keep = 0;
        }
        if (!openFile(job))
            return;
    }
    // Read back from the headers, so a range the caller set counts as well as one built above; it
    // therefore has to follow that block.
    job->sentRange = parseRangeHeader(request.header(QStringLiteral("Range")).toLatin1());

    CURL *easy = job->easy;
    curl_easy_setopt(easy, CURLOPT_PRIVATE, job);
    // curl copies string options, so these temporaries may end with the statement. The job and its
    // errorBuffer are kept as bare pointers and must outlive the transfer.
    curl_easy_setopt(easy, CURLOPT_URL, request.url.toString(QUrl::FullyEncoded).toUtf8().constData());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, job->errorBuffer);
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, curlMinimumTlsVersion(config.tlsMinimumSupportedProtocolVersion));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!config.caFile.isEmpty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, config.caFile.toLocal8Bit().constData());
    if (!config.caPath.isEmpty())
        curl_easy_setopt(easy, CURLOPT_CAPATH, config.caPath.toLocal8Bit().constData());
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kBufferSize);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &TransferSessionCore::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, job);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &TransferSessionCore::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, job);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    // Null leaves curl to its default, the proxy environment variables; an empty string would turn
    // proxies off altogether.
    curl_easy_setopt(easy, CURLOPT_PROXY, request.proxy.isEmpty() ? nullptr : request.proxy.toUtf8().constData());
    // At least one second: an interval of 0.2 becomes 1000 ms, and 0, which curl would take as its
    // own default, is never passed.
    const long timeoutMs = long(std::max(1.0, request.timeoutInterval) * 1000);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    if (job->headersOnly) {
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeoutMs);
    } else {
        // Only inactivity ends a transfer, never its length.
        double idleSeconds = std::max(1.0, request.timeoutInterval);
        // The shorter limit wins: a request's 120 s with a session's 60 gives 60, while a
        // request's 30 stays 30. The floor of 1 matters because the value is cut to whole seconds
        // below, and a LOW_SPEED_TIME of 0 switches the check off.
        if (config.transferIdleTimeout > 0)
            idleSeconds = std::min(idleSeconds, std::max(1.0, config.transferIdleTimeout));
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, long(idleSeconds));
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(idleSeconds * 1000));
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 0L);
    }
    if (request.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 0L);
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }

    // Accept-Encoding goes through curl so that what it announces it also decodes;
    // a ranged request asks for the bytes as they are.
    QString encoding = request.header(QStringLiteral("Accept-Encoding"));
    if (job->sentRange && !encoding.isEmpty())
        encoding = QStringLiteral("identity");
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, encoding.isEmpty() ? nullptr : encoding.toLatin1().constData());

    if (job->headerList)
        curl_slist_free_all(job->headerList);
    job->headerList = nullptr;
    for (const auto &[name, value] : request.headers) {
        // curl frames the request and the connection itself; a header list never does.
        if (isConnectionHeader(name))
            continue;
        // curl takes "Name:" as an order to leave that header out; "Name;" is its way to send one
        // with no value.
        const QByteArray line = value.isEmpty() ? (name + QLatin1Char(';')).toUtf8()
                                                : (name + QStringLiteral(": ") + value).toUtf8();
        job->headerList = curl_slist_append(job->headerList, line.constData());
    }
    // curl adds "Accept: */*" by itself unless told otherwise.
    if (!request.hasHeader(QStringLiteral("Accept")))
        job->headerList = curl_slist_append(job->headerList, "Accept:");
    // curl does not copy the list, so the job has to keep it for as long as the handle may use it.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, job->headerList);

    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
        finishAny(job, makeError(TransferError::unknown, QStringLiteral("The transfer could not be started.")));
        return;
    }
    // Set only once curl has taken the handle, so that a failed start does not count as active.
    job->inMulti = true;
    ++activeCount;
    job->lastReport = steadyNowMs();
}

// Clears what belongs to one answer, so that the next cannot inherit its status, headers or error.
// keep, redirects and accepted are left alone: the hop count must add up across launches, and the
// other two shape the next Range and If-Range.
void TransferSessionCore::resetAnswer(TransferJob *job)
{
    job->status = 0;
    job->headers.clear();
    job->decided = false;
    job->redirectPending = false;
    job->discardBody = false;
    job->alreadyComplete = false;
    job->stoppedAfterHeaders = false;
    job->dataBody.clear();
    job->abortError.reset();
    job->writeErrno = 0;
    job->reachedRangeEnd = false;
    job->errorBuffer[0] = 0;
}

