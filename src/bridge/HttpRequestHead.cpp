// Strict parsing of an HTTP/1.x request line and header block: anything a
// well-behaved client would not send makes the head malformed.
#include "HttpRequestHead.h"

#include "http/HeaderSafety.h"

namespace {
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Visible ASCII and obs-text: what a request target or field value may hold (no controls).
bool isFieldChar(char c)
{
    // Plain char may be signed, so without the cast an obs-text byte such as 0xE9 would be
    // negative and fail the 0x20 test.
    const auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u != 0x7f);
}

bool isVersion(QByteArrayView v)
{
    // The size test comes first so that the fixed indexes stay in range. HTTP/1.1 has eight bytes
    // and passes, HTTP/2 has six and fails; other single digits, as in HTTP/9.9, pass too.
    return v.size() == 8 && v.startsWith("HTTP/") && isDigit(v[5]) && v[6] == '.' && isDigit(v[7]);
}

QByteArrayView trimmedOws(QByteArrayView v)
{
    while (!v.isEmpty() && (v.front() == ' ' || v.front() == '\t'))
        v = v.sliced(1);
    while (!v.isEmpty() && (v.back() == ' ' || v.back() == '\t'))
        v.chop(1);
    return v;
}
}  // namespace

bool HttpHead::isToken(QByteArrayView text) { return isHttpToken(QString::fromLatin1(text)); }

qsizetype HttpHead::findEnd(QByteArrayView data, qsizetype from)
{
    return data.indexOf(QByteArrayView("\r\n\r\n"), from);
}

bool HttpHead::parseRequestLine(QByteArrayView line, HttpRequestHead &head)
{
    const qsizetype firstSpace = line.indexOf(' ');
    if (firstSpace <= 0)
        return false;
    const qsizetype secondSpace = line.indexOf(' ', firstSpace + 1);
    // Exactly two spaces are allowed: a doubled one, as in "GET  / HTTP/1.1", makes a third and
    // fails the line.
    if (secondSpace < 0 || line.indexOf(' ', secondSpace + 1) >= 0)
        return false;
    const QByteArrayView method = line.first(firstSpace);
    const QByteArrayView target = line.sliced(firstSpace + 1, secondSpace - firstSpace - 1);
    const QByteArrayView version = line.sliced(secondSpace + 1);
    if (!isToken(method) || target.isEmpty() || !isVersion(version))
        return false;
    // isFieldChar lets tabs and spaces through for field values. Here the tab is refused
    // separately, and a space cannot occur because the target lies between the line's only two.
    for (char c : target)
        if (c == '\t' || !isFieldChar(c))
            return false;
    head.method = method.toByteArray();
    head.target = target.toByteArray();
    head.version = version.toByteArray();
    return true;
}

HttpRequestHead HttpHead::parse(QByteArrayView block)
{
    HttpRequestHead head;
    qsizetype lineEnd = block.indexOf(QByteArrayView("\r\n"));
    if (!parseRequestLine(block.first(lineEnd < 0 ? block.size() : lineEnd), head))
        return head;
    // lineEnd is the CR LF before the line about to be read. The last line has none after it, so
    // lineEnd turns -1 there, yet that line is still parsed before the loop ends.
    while (lineEnd >= 0) {
        const qsizetype start = lineEnd + 2;
        lineEnd = block.indexOf(QByteArrayView("\r\n"), start);
        const QByteArrayView line = block.sliced(start, (lineEnd < 0 ? block.size() : lineEnd) - start);
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !isToken(line.first(colon)))
            return head;  // also rejects folded lines, which start with a space
        const QByteArrayView value = trimmedOws(line.sliced(colon + 1));
        for (char c : value)
            if (!isFieldChar(c))
                return head;
        head.fields.append({line.first(colon).toByteArray(), value.toByteArray()});
    }
    // Every earlier return leaves this false while method or fields may already be filled, so
    // callers must test wellFormed before using them.
    head.wellFormed = true;
    return head;
}

QList<QByteArray> HttpRequestHead::values(QByteArrayView name) const
{
    QList<QByteArray> found;
    for (const auto &field : fields)
        if (field.first.compare(name, Qt::CaseInsensitive) == 0)
            found.append(field.second);
    return found;
}

std::optional<qint64> HttpRequestHead::contentLength(bool *valid) const
{
    *valid = true;
    const QList<QByteArray> all = values("Content-Length");
    if (all.isEmpty())
        return std::nullopt;
    for (const QByteArray &v : all) {
        // Copies are compared as bytes, so 5 and 05 conflict. Eighteen digits reach at most
        // 999999999999999999, below the qint64 limit, so the conversion at the end cannot
        // overflow.
        if (v != all.first() || v.isEmpty() || v.size() > 18) {
            *valid = false;
            return std::nullopt;
        }
        for (char c : v)
            if (!isDigit(c)) {
                *valid = false;
                return std::nullopt;
            }
    }
    return all.first().toLongLong();
}
