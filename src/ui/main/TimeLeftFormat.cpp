// The figure only writes the time the record tells; it never divides by a speed itself.
#include "TimeLeftFormat.h"

QString formatTimeLeft(qint64 remainingBytes, qint64 secondsLeft, bool sizeKnown)
{
    if (remainingBytes <= 0 && sizeKnown)
        return {};
    if (!sizeKnown || secondsLeft < 0)
        return QStringLiteral("Calculating…");
    if (secondsLeft >= 100 * 3600)
        return QStringLiteral("More than 99 h left");
    // Something is left: the figure reaches "1 s left" and never shows "0 s".
    const qint64 seconds = qMax<qint64>(1, secondsLeft);
    if (seconds < 60)
        return QStringLiteral("%1 s left").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1 min %2 s left").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1 h %2 min left").arg(seconds / 3600).arg((seconds % 3600) / 60, 2, 10, QLatin1Char('0'));
}
