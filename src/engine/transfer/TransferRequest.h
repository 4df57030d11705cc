// An HTTP request as the transfer layer sends it.
#pragma once

#include "http/HeaderList.h"

#include <QByteArray>
#include <QUrl>

struct TransferRequest {
    QUrl url;
    QByteArray method = "GET";
    double timeoutInterval = 60;  // seconds without progress before the request fails
    HeaderList headers;           // in the order set
    // The proxy the request goes through (http://, https://, socks5://, socks5h://); empty:
    // libcurl's own choice, which follows the http_proxy, https_proxy and no_proxy variables.
    QString proxy;
    // A one-shot request (dataRequest) keeps up to this many body bytes in its answer; 0: it
    // stops after the headers.
    qint64 bodyLimit = 0;

    TransferRequest() = default;
    explicit TransferRequest(const QUrl &u, double timeout = 60) : url(u), timeoutInterval(timeout) {}

    // A later value for the same name (any case) replaces the earlier one in place.
    void setHeader(const QString &name, const QString &value);
    QString header(const QString &name) const;
    bool hasHeader(const QString &name) const;
    void removeHeader(const QString &name);
};
