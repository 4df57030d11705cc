// Classifies one complete bridge request from its raw bytes: the CORS preflight, a
// download to add (with its URL, cookies and headers), or the error to answer.
#pragma once

#include "http/HeaderList.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

struct BridgeRequest {
    enum class Kind {
        Preflight,  // OPTIONS /download
        Download,   // an acceptable POST /download
        NotFound,   // any other method or path
        Invalid,    // a malformed POST /download
        Forbidden,  // a POST /download from a web page or through a foreign host name
    };

    // Who started the download, from the optional `source` member.
    enum class Source {
        Unspecified,  // no or an unknown `source`: taken as before
        Browser,      // "browser": a download the browser itself started
        Explicit,     // "menu": the user asked for Kestrify
    };

    Kind kind = Kind::Invalid;
    QString urlText;  // `url` exactly as received
    QUrl url;
    QString filename;
    QString cookies;     // empty when absent or unusable
    HeaderList headers;  // usable entries, in the order they were sent
    QString refusal;     // why a Forbidden request was refused
    Source source = Source::Unspecified;
    QString mimeType;  // the optional `mimeType` member, empty when absent
};

// `port` is the one the request came in on: a Host header may name it.
BridgeRequest parseBridgeRequest(const QByteArray &raw, quint16 port = 8765);

// True when `text` names an extension page (the only pages allowed to add downloads).
bool isExtensionOrigin(QByteArrayView origin);
// True when a Sec-Fetch-Site value says another site's page sent the request ("cross-site",
// "same-site"); "same-origin" and "none" are not.
bool isFromAnotherSite(QByteArrayView secFetchSite);
// True when a Host header value names the loopback, bare or with `port`.
bool isLoopbackHost(QByteArrayView host, quint16 port);
