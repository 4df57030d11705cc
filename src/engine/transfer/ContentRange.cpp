/*
 * Turns the values of Range and Content-Range headers into byte offsets, and gives nothing for a
 * value it cannot read in full. Both parsers trim the value, check the unit, and pass the span to
 * one shared helper, which reads each side as plain digits.
 */
#include "ContentRange.h"

namespace {
std::optional<qint64> parseOffset(QByteArrayView text)
{
    // Eighteen digits stay below 10^18, which fits a qint64, so the loop cannot overflow. Refusing
    // empty text also refuses a suffix range: "bytes=-500" has nothing before its dash.
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    qint64 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Splits "a-b" into its offsets; b may be empty when allowed.
bool parseSpan(QByteArrayView span, std::optional<qint64> &first, std::optional<qint64> &last, bool openEnd)
{
    const qsizetype dash = span.indexOf('-');
    if (dash < 0)
        return false;
    first = parseOffset(span.first(dash));
    if (!first)
        return false;
    const QByteArrayView tail = span.sliced(dash + 1);
    if (tail.isEmpty())
        return openEnd;
    last = parseOffset(tail);
    // Both ends are inclusive: "5-5" is one byte and passes, "5-4" is refused.
    return last && *last >= *first;
}
}  // namespace

std::optional<ByteRangeSpec> parseRangeHeader(const QByteArray &value)
{
    const QByteArray text = value.trimmed();
    if (!text.startsWith("bytes="))
        return std::nullopt;
    std::optional<qint64> first, last;
    if (!parseSpan(QByteArrayView(text).sliced(6).trimmed(), first, last, true))
        return std::nullopt;
    return ByteRangeSpec{*first, last};
}

std::optional<ContentRange> parseContentRange(const QByteArray &value)
{
    const QByteArray text = value.trimmed();
    if (!text.startsWith("bytes "))
        return std::nullopt;
    const QByteArrayView rest = QByteArrayView(text).sliced(6).trimmed();
    const qsizetype slash = rest.indexOf('/');
    if (slash < 0)
        return std::nullopt;
    const QByteArrayView span = rest.first(slash);
    const QByteArrayView totalText = rest.sliced(slash + 1);
    ContentRange range;
    if (totalText != "*") {
        range.total = parseOffset(totalText);
        if (!range.total)
            return std::nullopt;
    }
    if (span == "*") {
        if (!range.total)
            return std::nullopt;
        return range;
    }
    if (!parseSpan(span, range.first, range.last, false))
        return std::nullopt;
    // The last offset is inclusive, so "0-99/100" passes and "0-100/100" does not.
    if (range.total && *range.last >= *range.total)
        return std::nullopt;
    return range;
}
