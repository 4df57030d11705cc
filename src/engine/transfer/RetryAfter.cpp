/*
 * Reads plain digits as a delay and anything else as an HTTP date, giving seconds either way.
 */
#include "RetryAfter.h"

#include <QLocale>

#include <algorithm>
#include <limits>

int parseRetryAfter(const QByteArray &value, const QDateTime &now)
{
    const QByteArray text = value.trimmed();
    if (text.isEmpty())
        return -1;
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return text.size() > 9 ? std::numeric_limits<int>::max() : text.toInt();
    // IMF-fixdate, as HTTP dates are sent: "Sun, 06 Nov 1994 08:49:37 GMT".
    QDateTime when = QLocale::c().toDateTime(QString::fromLatin1(text), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (!when.isValid())
        return -1;
    // The quoted 'GMT' is matched as plain text only, so the parsed time has to be marked as UTC
    // before secsTo.
    when.setTimeSpec(Qt::UTC);
    return int(std::clamp<qint64>(now.secsTo(when), 0, std::numeric_limits<int>::max()));
}
