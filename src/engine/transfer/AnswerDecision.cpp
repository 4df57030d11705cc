// The answer decision: reads the status line and headers as curl hands them over, and when
// the headers end decides whether the answer is taken, redirected or refused.
#include "BodyWriter.h"
#include "ContentRange.h"
#include "RedirectFollowing.h"
#include "RetryAfter.h"
#include "TransferErrorMapping.h"
#include "TransferSessionCore.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace {
// Every Content-Length of the answer is digits only, and they all agree.
bool hasConsistentContentLength(const QList<QPair<QByteArray, QByteArray>> &headers)
{
    QByteArray seen;
    for (const auto &[name, value] : headers) {
        if (name.compare("Content-Length", Qt::CaseInsensitive) != 0)
            continue;
        const QByteArray text = value.trimmed();
        if (text.isEmpty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        if (!seen.isEmpty() && seen != text)
            return false;
        seen = text;
    }
    return true;
}

bool isEntityTag(const QByteArray &validator) { return validator.startsWith('"') || validator.startsWith("W/"); }

// The answer names another version than `held`: its ETag, or its Last-Modified when `held` is
// a date, differs. An answer that names none is not taken for another version.
bool namesAnotherVersion(const QByteArray &held, const TransferResponse &answer)
{
    if (held.isEmpty())
        return false;
    const QByteArray named = answer.value(isEntityTag(held) ? "ETag" : "Last-Modified").trimmed();
    return !named.isEmpty() && named != held;
}

TransferError rangeRefused(const QString &why, int status)
{
    TransferError error = makeError(TransferError::rangeIgnored, why);
    error.httpStatus = status;
    return error;
}

TransferError otherVersion(int status)
{
    TransferError error = makeError(TransferError::resourceChanged, QStringLiteral("The file changed on the server."));
    error.httpStatus = status;
    return error;
}
}  // namespace

size_t TransferSessionCore::onHeader(char *buffer, size_t size, size_t count, void *userdata)
{
    auto *job = static_cast<TransferJob *>(userdata);
    const size_t length = size * count;
    const QByteArray line = QByteArray(buffer, qsizetype(length)).trimmed();
    if (line.startsWith("HTTP/")) {
        job->headers.clear();
        const QList<QByteArray> parts = line.split(' ');
        job->status = parts.size() > 1 ? parts[1].toInt() : 0;
        return length;
    }
    if (line.isEmpty()) {
        if (job->status >= 200 && !job->decided)
            decide(job);
        return length;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon > 0)
        job->headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    return length;
}

QByteArray TransferSessionCore::headerValue(const TransferJob *job, const QByteArray &name)
{
    for (const auto &header : job->headers)
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    return {};
}

// What to do with the answer whose headers just ended. Sets the job's answer state; for a
// download it also publishes the response and the expected length on the task, and when a
// whole body comes instead of the rest it empties the partial file and resets the task's count.
void TransferSessionCore::decide(TransferJob *job)
{
    job->decided = true;
    TransferResponse response;
    response.statusCode = job->status;
    response.url = job->request.url;
    response.headers = job->headers;
    response.answeredAtMs = steadyNowMs();

    if (isRedirect(job->status) && !headerValue(job, "Location").isEmpty()) {
        job->redirectPending = true;
        job->discardBody = true;
        return;
    }
    job->accepted = response;
    if (job->task) {
        QMutexLocker lock(&job->task->m_mutex);
        job->task->m_response = response;
    }
    if (job->headersOnly)
        return;

    if (!response.hasValue("Transfer-Encoding") && !hasConsistentContentLength(job->headers)) {
        job->abortError = makeError(TransferError::badServerResponse, QStringLiteral("The server sent an invalid Content-Length."));
        job->abortError->httpStatus = job->status;
        return;
    }
    const TransferTaskOptions &options = job->task->m_options;
    const qint64 length = response.expectedContentLength();
    if (job->sentRange) {
        const auto range = parseContentRange(headerValue(job, "Content-Range"));
        const qint64 resourceLength = options.resourceLength;
        // A total or a validator of another version: nothing of this body may reach the file.
        const bool otherTotal = resourceLength >= 0 && range && range->total && *range->total != resourceLength;
        if ((job->status == 206 || job->status == 416) && (otherTotal || namesAnotherVersion(job->heldVersion, response))) {
            job->abortError = otherVersion(job->status);
            return;
        }
        if (job->status == 206) {
            const bool matches = range && range->first && *range->first == job->sentRange->first &&
                                 (!job->sentRange->last || (range->last && *range->last == *job->sentRange->last));
            // A range answered wrongly is no range at all: the owner goes on without ranges.
            if (!matches) {
                job->abortError = rangeRefused(QStringLiteral("The server answered another range than was asked for."), 206);
                return;
            }
            qint64 expected = -1;
            if (length >= 0)
                expected = job->keep + length;
            else if (range->total && job->task->rangeEnd() < 0)
                expected = *range->total - options.rangeBase;
            job->task->m_expected = expected;
            return;
        }
        if (job->status == 200) {
            // The whole body to a request with If-Range: the file changed, unless the answer names
            // the same version and length (a server that ignores ranges).
            const bool changed = !job->heldVersion.isEmpty() &&
                                 (response.validator() != job->heldVersion ||
                                  (resourceLength >= 0 && length >= 0 && length != resourceLength));
            if (changed) {
                job->abortError = otherVersion(200);
                return;
            }
            if (options.requireRange) {
                job->abortError = rangeRefused(QStringLiteral("The server ignored the byte range request."), 200);
                return;
            }
            // The whole body of the same version instead of the rest: start the file over.
            settleWrites(job);
            if (::ftruncate(job->fd, 0) != 0 || ::lseek(job->fd, 0, SEEK_SET) < 0)
                job->writeErrno = errno;
            job->keep = 0;
            job->task->m_total = 0;
            job->task->m_expected = length;
            return;
        }
        if (job->status == 416) {
            if (!options.requireRange && job->keep > 0 && range && range->total &&
                *range->total == options.rangeBase + job->keep) {
                job->alreadyComplete = true;
                job->discardBody = true;
                job->task->m_expected = job->keep;
                return;
            }
            job->abortError = rangeRefused(QStringLiteral("The server refused the byte range."), 416);
            return;
        }
        job->abortError = httpError(job->status);
        job->abortError->retryAfterSeconds = parseRetryAfter(headerValue(job, "Retry-After"), QDateTime::currentDateTimeUtc());
        return;
    }
    if (job->status < 200 || job->status > 299) {
        job->abortError = httpError(job->status);
        job->abortError->retryAfterSeconds = parseRetryAfter(headerValue(job, "Retry-After"), QDateTime::currentDateTimeUtc());
        return;
    }
    job->task->m_expected = length;
}
