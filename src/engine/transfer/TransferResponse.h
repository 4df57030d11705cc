// The final HTTP answer of a request (after redirects).
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

struct TransferResponse {
    int statusCode = 0;
    QUrl url;  // the URL that gave this answer
    QList<QPair<QByteArray, QByteArray>> headers;

    // Case-insensitive; empty when absent.
    QByteArray value(const QByteArray &name) const;
    bool hasValue(const QByteArray &name) const;
    // Content-Length, or -1 when unknown.
    qint64 expectedContentLength() const;
    // What names this version of the resource for If-Range: a strong ETag, else Last-Modified.
    QByteArray validator() const;
};
