#include "ProgressLine.h"

#include <cmath>

QString binaryBytes(qint64 bytes)
{
    static const char *units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = double(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    return unit == 0 ? QStringLiteral("%1 B").arg(bytes) : QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

QString progressLine(const QString &name, qint64 downloaded, qint64 total, double bytesPerSecond)
{
    QString line = name.left(40) + QStringLiteral("  ") + binaryBytes(downloaded);
    if (total > 0) {
        line += QStringLiteral(" / ") + binaryBytes(total);
        line += QStringLiteral("  %1%").arg(int(std::floor(100.0 * double(downloaded) / double(total))));
    }
    line += QStringLiteral("  ") + binaryBytes(qint64(bytesPerSecond)) + QStringLiteral("/s");
    if (total > 0 && bytesPerSecond > 0 && downloaded < total) {
        const qint64 seconds = qint64((double(total - downloaded)) / bytesPerSecond);
        line += QStringLiteral("  %1:%2 left").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    }
    return line;
}
