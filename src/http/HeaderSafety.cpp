/*
 * Filters header lists by name and value before they go out. Character checks come first and
 * remove malformed entries; the names left are then matched, ignoring case, against those the
 * transfer writes itself. The functions keep no state, and the entries that pass stay in their
 * given order, duplicates included.
 */
#include "HeaderSafety.h"

namespace {
bool isOneOf(const QString &name, std::initializer_list<const char *> names)
{
    for (const char *known : names)
        if (name.compare(QLatin1String(known), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}
}  // namespace

bool isHttpToken(const QString &name)
{
    static const QString separators = QStringLiteral("\"(),/:;<=>?@[\\]{}");
    if (name.isEmpty())
        return false;
    for (QChar c : name) {
        const ushort u = c.unicode();
        // Cuts off control characters and the space below, DEL and everything beyond ASCII above;
        // "X Tag" fails on its space.
        if (u <= 0x20 || u >= 0x7f || separators.contains(c))
            return false;
    }
    return true;
}

bool isSafeHeaderValue(const QString &value)
{
    // A CR or LF would end the header line early and turn the rest of the value into a line of its
    // own. An empty value passes.
    for (QChar c : value)
        if (c == QChar('\r') || c == QChar('\n') || c == QChar('\0'))
            return false;
    return true;
}

HeaderList safeHeaders(const HeaderList &headers)
{
    HeaderList kept;
    for (const auto &header : headers)
        if (isHttpToken(header.first) && isSafeHeaderValue(header.second))
            kept.append(header);
    return kept;
}

bool isConnectionHeader(const QString &name)
{
    return name.startsWith(QLatin1String("Proxy-"), Qt::CaseInsensitive) ||
           isOneOf(name, {"Host", "Content-Length", "Transfer-Encoding", "TE", "Connection", "Keep-Alive", "Upgrade",
                          "Expect", "Accept-Encoding"});
}

bool isTransferOwnedHeader(const QString &name)
{
    return isConnectionHeader(name) ||
           isOneOf(name, {"Range", "If-Range", "If-Match", "If-None-Match", "If-Modified-Since", "If-Unmodified-Since"});
}

CallerHeaders callerHeaders(const HeaderList &headers)
{
    CallerHeaders result;
    // Malformed entries are gone before names are sorted, so they appear in neither list: "Range"
    // lands in `dropped`, "X Tag" nowhere.
    for (const auto &header : safeHeaders(headers)) {
        if (isTransferOwnedHeader(header.first))
            result.dropped.append(header.first);
        else
            result.kept.append(header);
    }
    return result;
}
