// A URL as messages, log lines and views show it: without the user name and password of its
// user-info part, which only the requests themselves carry.
#pragma once

#include <QString>
#include <QUrl>

// The URL's text without its user-info ("http://user:pass@host/a" shows as "http://host/a").
QString shownUrl(const QUrl &url);
// The same for text that may not parse as a URL (what a user or a browser typed): the part
// between "://" and the last "@" of the authority goes.
QString withoutUserInfo(const QString &text);
