// A Retry-After header value: delay-seconds or an HTTP date.
#pragma once

#include <QByteArray>
#include <QDateTime>

// Seconds to wait from `now`; -1 when the value is absent or unreadable; 0 for a date gone by.
int parseRetryAfter(const QByteArray &value, const QDateTime &now);
