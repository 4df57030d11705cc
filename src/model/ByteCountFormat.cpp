// Byte counts and speeds in decimal units, labelled as computed.
#include "ByteCountFormat.h"

#include <array>
#include <cmath>

namespace {

struct Unit {
    const char *name;
    int decimals;
};

// Starts at KB because counts below 1000 are written as bytes before this table is used.
constexpr std::array<Unit, 6> kUnits{{{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}}};

QString withoutTrailingZeros(QString text)
{
    // Without this check the zeros of a whole number would go too, and "120" would become "12".
    // With a point, "1.50" becomes "1.5" and "2.00" becomes "2".
    if (!text.contains(u'.'))
        return text;
    while (text.endsWith(u'0'))
        text.chop(1);
    if (text.endsWith(u'.'))
        text.chop(1);
    return text;
}

}  // namespace

QString formatByteCount(qint64 bytes)
{
    if (bytes == 0)
        return QStringLiteral("Zero KB");

    const QString sign = bytes < 0 ? QStringLiteral("-") : QString();
    // Magnitude as unsigned so that the smallest qint64 has one too.
    const quint64 magnitude = bytes < 0 ? quint64(0) - quint64(bytes) : quint64(bytes);
    if (magnitude < 1000)
        return sign + QString::number(magnitude) + (magnitude == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));

    double value = double(magnitude) / 1000.0;
    std::size_t unit = 0;
    // Stops at the last unit, so the index stays inside the table.
    while (unit + 1 < kUnits.size() && value >= 1000.0) {
        value /= 1000.0;
        ++unit;
    }
    // Rounding can reach the next unit (999.95 MB shows as 1 GB).
    const double scale = std::pow(10.0, kUnits[unit].decimals);
    // Compares the value as it will be printed. 999600 bytes are 999.6 KB, which rounds to 1000
    // with no decimals, so it moves on to 0.9996 MB and shows as "1 MB".
    if (unit + 1 < kUnits.size() && std::round(value * scale) / scale >= 1000.0) {
        value /= 1000.0;
        ++unit;
    }
    return sign + withoutTrailingZeros(QString::number(value, 'f', kUnits[unit].decimals)) + u' ' +
           QLatin1String(kUnits[unit].name);
}

QString formatSpeed(double bytesPerSecond)
{
    const double k = bytesPerSecond / 1000.0;
    const double m = k / 1000.0;
    const double g = m / 1000.0;
    // The largest unit that reaches 1 wins. Unlike byte counts, trailing zeros stay, so 2000000
    // gives "2.0 MB/s".
    if (g >= 1)
        return QString::asprintf("%.2f GB/s", g);
    if (m >= 1)
        return QString::asprintf("%.1f MB/s", m);
    if (k >= 1)
        return QString::asprintf("%.0f KB/s", k);
    return QString::asprintf("%.0f B/s", bytesPerSecond);
}
