/*
 * Builds the one-line texts for a download from plain figures, without touching the download
 * itself. The live line grows from left to right and leaves out total, percent, time left or
 * connections when the figures don't support them. Durations go through clockDuration(), sizes and
 * speeds through the shared formatters, so live and final lines read alike. Names are cut to 40
 * characters.
 */
#include "ProgressLine.h"

#include "model/ByteCountFormat.h"

#include <cmath>

QString clockDuration(qint64 seconds)
{
    seconds = std::max<qint64>(0, seconds);
    const qint64 hours = seconds / 3600;
    // 3723 seconds give 1 hour, 3723 / 60 % 60 = 2 minutes and 3 seconds: "1:02:03".
    const qint64 minutes = seconds / 60 % 60;
    const QChar zero = QLatin1Char('0');
    if (hours > 0)
        return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, zero).arg(seconds % 60, 2, 10, zero);
    return QStringLiteral("%1:%2").arg(minutes).arg(seconds % 60, 2, 10, zero);
}

QString progressLine(const ProgressFigures &figures)
{
    QString line = figures.name.left(40) + QStringLiteral("  ") + formatByteCount(figures.downloaded);
    const bool known = figures.total > 0;
    if (known) {
        line += QStringLiteral(" / ") + formatByteCount(figures.total);
        const double share = std::min(1.0, double(figures.downloaded) / double(figures.total));
        // Rounded down, so 999 of 1000 bytes reads 99% and 100% waits for the last byte.
        line += QStringLiteral("  %1%").arg(int(std::floor(100.0 * share)));
    }
    line += QStringLiteral("  ") + formatSpeed(figures.bytesPerSecond);
    const bool running = figures.connections > 0 && (figures.bytesPerSecond > 0 || figures.stalled);
    if (known && running && figures.downloaded < figures.total) {
        // A rate that dwindled to nothing (shown as "0 B/s") tells no time either.
        const bool told = !figures.stalled && figures.bytesPerSecond >= 1 && figures.secondsLeft >= 0;
        line += QStringLiteral("  %1 left").arg(told ? clockDuration(figures.secondsLeft) : QStringLiteral("\u2014"));
    }
    if (figures.connections > 0)
        line += figures.connections == 1 ? QStringLiteral("  1 connection") : QStringLiteral("  %1 connections").arg(figures.connections);
    return line;
}

QString completedLine(const QString &name, qint64 bytes, double seconds, qint64 fetched)
{
    // A negative `fetched` stands for the whole file; no elapsed time gives rate 0 instead of a
    // division by zero.
    const double rate = seconds > 0 ? double(fetched < 0 ? bytes : fetched) / seconds : 0;
    return QStringLiteral("%1  %2 in %3 (%4)")
        .arg(name.left(40), formatByteCount(bytes), clockDuration(qint64(std::lround(seconds))), formatSpeed(rate));
}

QString failedLine(const QString &name, const QString &message)
{
    return QStringLiteral("%1  failed: %2").arg(name.left(40), message);
}

QString interruptedLine(const QString &name, qint64 bytes)
{
    return QStringLiteral("%1  interrupted at %2").arg(name.left(40), formatByteCount(bytes));
}
