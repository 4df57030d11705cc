// Parsing of Range request values and Content-Range answers.
#pragma once

#include <QByteArray>
#include <optional>

struct ByteRangeSpec {
    qint64 first = 0;
    std::optional<qint64> last;  // inclusive; absent for "bytes=N-"
};

struct ContentRange {
    std::optional<qint64> first;  // absent for "bytes */total"
    std::optional<qint64> last;
    std::optional<qint64> total;  // absent for "/*"
};

// "bytes=a-b" or "bytes=a-" (one range only); anything else gives nothing.
std::optional<ByteRangeSpec> parseRangeHeader(const QByteArray &value);
// "bytes a-b/total", "bytes a-b/*" or "bytes */total".
std::optional<ContentRange> parseContentRange(const QByteArray &value);
