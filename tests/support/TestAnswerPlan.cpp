// Status, headers and body slice of one test-server answer, from the request and its route.
#include "TestAnswerPlan.h"

namespace {
// Signs, blanks and other characters that toLongLong would accept are refused here, and `*value`
// is left untouched when the result is false.
bool parseDigits(const QByteArray &text, qint64 *value)
{
    // Eighteen digits reach at most 999999999999999999, which fits in a qint64, so the conversion
    // below cannot overflow and needs no check.
    if (text.isEmpty() || text.size() > 18)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    *value = text.toLongLong();
    return true;
}

// Compares whole list elements: "close" is found in "TE, Close" but not in "closed".
bool hasToken(const QByteArray &headerValue, const QByteArray &token)
{
    for (const QByteArray &part : headerValue.split(','))
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// An HTTP/1.0 client has to ask for a persistent connection; with any other version string the
// connection persists unless the client says close.
bool wantsKeepAlive(const RecordedRequest &request)
{
    const QByteArray connection = request.header("Connection");
    if (request.version == "HTTP/1.0")
        return hasToken(connection, "keep-alive");
    return !hasToken(connection, "close");
}

bool isSuccess(int status) { return status >= 200 && status < 300; }
bool isBodyless(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

// The first match wins, and an absent header looks the same as one with an empty value.
QByteArray headerOf(const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &name)
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

// If-Range names the current version by its strong ETag or its Last-Modified date.
bool ifRangeMatches(const RecordedRequest &request, const TestRoute &route)
{
    if (!request.hasHeader("If-Range"))
        return true;
    // Tested before ifRangeAlwaysMismatches, so this switch wins when a route sets both.
    if (route.ignoreIfRange)
        return true;
    if (route.ifRangeAlwaysMismatches)
        return false;
    const QByteArray validator = request.header("If-Range");
    // A weak ETag does not promise identical bytes, so it cannot vouch for joining a partial body
    // to an earlier one.
    if (validator.startsWith("W/"))
        return false;
    // The route's own etag takes precedence over an ETag placed among its extra headers.
    const QByteArray etag = route.etag.isEmpty() ? headerOf(route.extraHeaders, "ETag") : route.etag;
    const QByteArray lastModified = headerOf(route.extraHeaders, "Last-Modified");
    // The emptiness checks keep an empty If-Range from matching a validator the route does not
    // have. Dates are compared as text, so another spelling of the same moment is a mismatch.
    return (!etag.isEmpty() && validator == etag) || (!lastModified.isEmpty() && validator == lastModified);
}
}  // namespace

ByteRange parseByteRange(const QByteArray &value, qint64 size)
{
    const QByteArray text = value.trimmed();
    const QByteArray unit = "bytes=";
    // Lowercasing a copy makes the unit case-insensitive.
    if (!text.toLower().startsWith(unit))
        return {};
    const QByteArray rangeSpec = text.mid(unit.size()).trimmed();
    const qsizetype dash = rangeSpec.indexOf('-');
    if (dash < 0 || rangeSpec.contains(','))
        return {};
    const QByteArray from = rangeSpec.left(dash).trimmed();
    const QByteArray to = rangeSpec.mid(dash + 1).trimmed();
    qint64 first = 0;
    qint64 last = 0;
    if (from.isEmpty()) {
        qint64 suffix = 0;
        if (!parseDigits(to, &suffix))
            return {};
        // No byte can be selected by a zero-length suffix or from empty content.
        if (suffix == 0 || size == 0)
            return {ByteRange::Kind::unsatisfiable};
        // For 1000 bytes, "bytes=-300" gives 700 to 999; a suffix longer than the content is cut
        // to all of it, so "bytes=-5000" gives 0 to 999.
        return {ByteRange::Kind::satisfiable, size - qMin(suffix, size), size - 1};
    }
    if (!parseDigits(from, &first))
        return {};
    if (to.isEmpty()) {
        last = size - 1;
    } else {
        // The order is checked on the values as sent, before the end is clamped: for 1000 bytes,
        // "500-2000" becomes 500 to 999, while "500-400" counts as malformed.
        if (!parseDigits(to, &last) || last < first)
            return {};
        last = qMin(last, size - 1);
    }
    // This also catches empty content, where `last` has become -1 and must not be returned.
    if (first >= size)
        return {ByteRange::Kind::unsatisfiable};
    return {ByteRange::Kind::satisfiable, first, last};
}

// Takes one of three ways: a redirect, a failing status meant only for HEAD, or a normal answer
// with optional range, framing and truncation. The connection header is settled last, because
// framing and truncation can still change closeAfter.
TestAnswerPlan planTestAnswer(const RecordedRequest &request, const TestRoute &route, qint64 contentSize,
                              bool mustClose)
{
    TestAnswerPlan plan;
    plan.closeAfter = mustClose || !wantsKeepAlive(request);
    const bool isHead = request.method == "HEAD";
    const bool headOverride = isHead && route.headStatus != 0;

    // A redirect wins over headStatus and ranges. hasBody stays false, matching the zero
    // Content-Length.
    if (!route.redirectTo.isEmpty()) {
        plan.status = route.redirectStatus;
        plan.headers.emplaceBack("Location", route.redirectTo);
        plan.headers.append(route.extraHeaders);
        plan.headers.emplaceBack("Content-Length", "0");
    } else if (headOverride && !isSuccess(route.headStatus)) {
        plan.status = route.headStatus;
        if (!route.etag.isEmpty())
            plan.headers.emplaceBack("ETag", route.etag);
        plan.headers.append(route.extraHeaders);
    } else {
        plan.status = headOverride ? route.headStatus : route.status;
        qint64 first = 0;
        qint64 length = contentSize;
        QByteArray contentRange;
        // Only a route whose own status is 200 is cut into ranges. A HEAD request without
        // headStatus goes through here too and gets the 206 or 416 headers without a body.
        if (route.status == 200 && !headOverride && route.honourRanges && request.hasHeader("Range")
            && ifRangeMatches(request, route)) {
            const ByteRange range = parseByteRange(request.header("Range"), contentSize);
            if (range.kind == ByteRange::Kind::satisfiable) {
                plan.status = 206;
                first = range.first;
                // Both ends are inclusive, so 0 to 499 is 500 bytes.
                length = range.last - range.first + 1;
                contentRange = "bytes " + QByteArray::number(range.first) + '-' + QByteArray::number(range.last)
                               + '/' + QByteArray::number(contentSize);
            } else if (range.kind == ByteRange::Kind::unsatisfiable) {
                plan.status = 416;
                length = 0;
                contentRange = "bytes */" + QByteArray::number(contentSize);
            }
        }
        const bool bodyless = isBodyless(plan.status);
        // Content-Length wins when a route asks for both framings, and a 416 is sent with a length
        // of 0 instead of in chunks.
        const bool chunked = !route.sendContentLength && route.chunked && plan.status != 416;
        if (bodyless)
            length = 0;
        else if (plan.status == 416 || route.sendContentLength)
            plan.headers.emplaceBack("Content-Length", QByteArray::number(length));
        else if (chunked)
            plan.headers.emplaceBack("Transfer-Encoding", "chunked");
        else if (!isHead)
            plan.closeAfter = true;  // the body ends where the connection does
        if (!contentRange.isEmpty())
            plan.headers.emplaceBack("Content-Range", contentRange);
        if (!route.acceptRanges.isEmpty())
            plan.headers.emplaceBack("Accept-Ranges", route.acceptRanges);
        if (!route.etag.isEmpty())
            plan.headers.emplaceBack("ETag", route.etag);
        plan.headers.append(route.extraHeaders);

        if (!isHead && !bodyless) {
            plan.hasBody = true;
            plan.chunked = chunked;
            plan.bodyStart = first;
            plan.bodyLength = length;
            plan.bytesToSend = length;
            // Only the bytes sent shrink, not the announced length: with 1000 bytes and
            // shortBodyBy 100, the head still says 1000 and 900 go out.
            if (route.shortBodyBy > 0) {
                plan.bytesToSend = qMax<qint64>(0, length - route.shortBodyBy);
                plan.truncated = true;
            }
            // Counted from the start of the slice, not of the content. Zero drops the connection
            // right after the head, a negative value turns this off, and a value beyond the bytes
            // due has no effect.
            if (route.dropAfterBytes >= 0 && route.dropAfterBytes <= plan.bytesToSend) {
                plan.bytesToSend = route.dropAfterBytes;
                plan.truncated = true;
            }
        }
    }
    if (plan.truncated)
        plan.closeAfter = true;  // abrupt: the client is not told beforehand
    else if (plan.closeAfter)
        plan.headers.emplaceBack("Connection", "close");
    return plan;
}

// The status line says HTTP/1.1 whatever version the client used; headers keep the order in which
// the plan added them.
QByteArray TestAnswerPlan::head() const
{
    QByteArray text = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto &[name, value] : headers)
        text += name + ": " + value + "\r\n";
    text += "\r\n";
    return text;
}

// Also supplies the body text of the connection's plain answers, so a status not listed here still
// gets a non-empty text.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}
