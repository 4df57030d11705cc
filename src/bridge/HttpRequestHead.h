// The request line and header fields of one HTTP/1.x request, parsed strictly.
// Shared by the incremental reader and the request classifier.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <optional>

struct HttpRequestHead {
    QByteArray method;
    QByteArray target;
    QByteArray version;
    // Field names as sent, values without surrounding spaces and tabs, in order.
    QList<QPair<QByteArray, QByteArray>> fields;
    bool wellFormed = false;

    // Values of every field with this name (compared case-insensitively).
    QList<QByteArray> values(QByteArrayView name) const;
    // Content-Length: nullopt when absent; *valid is false when present but not one
    // decimal number (several equal copies count as one).
    std::optional<qint64> contentLength(bool *valid) const;
};

namespace HttpHead {
// Index of the CR LF CR LF that ends the header block, or -1; the search starts at `from`.
qsizetype findEnd(QByteArrayView data, qsizetype from = 0);
// Parses the request line alone (the bytes before the first CR LF, or all of them).
bool parseRequestLine(QByteArrayView line, HttpRequestHead &head);
// Parses the bytes before the blank line: the request line and the header fields.
HttpRequestHead parse(QByteArrayView head);
// True for a non-empty HTTP token (the characters allowed in methods and field names).
bool isToken(QByteArrayView text);
}  // namespace HttpHead
