// The proxy a new download goes through, from the settings' switch and URL.
#pragma once

#include <QString>

struct ProxyChoice {
    QString url;        // what the requests use; empty: no proxy of ours
    QString shownUrl;   // the same without credentials, for the log
    QString error;      // non-empty: the URL does not parse, and the download fails with this
};

// Disabled: no proxy. Enabled: an http://, https://, socks5:// or socks5h:// URL with a host.
ProxyChoice chooseProxy(bool enabled, const QString &url);
