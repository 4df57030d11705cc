/*
 * Reads the answer's headers, ignoring case, and derives from them the body length and the version
 * validator that resuming relies on.
 */
#include "TransferResponse.h"

QByteArray TransferResponse::value(const QByteArray &name) const
{
    for (const auto &header : headers)
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    return {};
}

bool TransferResponse::hasValue(const QByteArray &name) const
{
    for (const auto &header : headers)
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QByteArray TransferResponse::validator() const
{
    const QByteArray etag = value("ETag");
    // A weak ETag (W/) does not promise identical bytes, so it cannot vouch for joining a kept
    // part to a new range.
    if (!etag.isEmpty() && !etag.startsWith("W/"))
        return etag;
    return value("Last-Modified");
}

bool TransferResponse::isEncoded() const
{
    // Goes through repeated headers and comma lists alike: "identity, gzip" counts as encoded,
    // "identity" alone does not.
    for (const auto &header : headers)
        if (header.first.compare("Content-Encoding", Qt::CaseInsensitive) == 0)
            for (const QByteArray &coding : header.second.split(','))
                if (!coding.trimmed().isEmpty() && coding.trimmed().compare("identity", Qt::CaseInsensitive) != 0)
                    return true;
    return false;
}

qint64 TransferResponse::expectedContentLength() const
{
    if (!hasValue("Content-Length") || isEncoded())
        return -1;
    bool ok = false;
    const qint64 length = value("Content-Length").trimmed().toLongLong(&ok);
    // "0" is a known length of 0, while "abc" or "-5" gives -1.
    return ok && length >= 0 ? length : -1;
}
