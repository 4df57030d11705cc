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
    qint64 answeredAtMs = -1;  // steady clock: when the answer was taken, at its first body byte
    QByteArray body;  // of a one-shot request that asked for one (TransferRequest::bodyLimit)

    // Case-insensitive; empty when absent.
    QByteArray value(const QByteArray &name) const;
    bool hasValue(const QByteArray &name) const;
    // The length of the body as it is written: Content-Length, or -1 when unknown. An encoded
    // body is written decoded, so its Content-Length (of the encoded bytes) says nothing.
    qint64 expectedContentLength() const;
    // A Content-Encoding other than identity.
    bool isEncoded() const;
    // What names this version of the resource for If-Range: a strong ETag, else Last-Modified.
    QByteArray validator() const;
};
