// Seconds are rounded up, so the figure reaches "1 s left" and never shows "0 s".
#include "TimeLeftFormat.h"

#include <cmath>

QString formatTimeLeft(qint64 remainingBytes, double bytesPerSecond, bool sizeKnown)
{
    if (remainingBytes <= 0 && sizeKnown)
        return {};
    if (!sizeKnown || !(bytesPerSecond > 0) || !std::isfinite(bytesPerSecond))
        return QStringLiteral("Calculating…");
    const double exact = std::ceil(double(remainingBytes) / bytesPerSecond);
    if (exact >= 100.0 * 3600)
        return QStringLiteral("More than 99 h left");
    const qint64 seconds = qint64(exact);
    if (seconds < 60)
        return QStringLiteral("%1 s left").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1 min %2 s left").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1 h %2 min left").arg(seconds / 3600).arg((seconds % 3600) / 60, 2, 10, QLatin1Char('0'));
}
