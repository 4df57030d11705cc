// Speed text and ring fraction of the speed gauge.
#include "SpeedFormat.h"

QString formatSpeed(double bytesPerSecond)
{
    const double k = bytesPerSecond / 1024.0;
    const double m = k / 1024.0;
    const double g = m / 1024.0;
    if (g >= 1)
        return QString::asprintf("%.2f GB/s", g);
    if (m >= 1)
        return QString::asprintf("%.1f MB/s", m);
    if (k >= 1)
        return QString::asprintf("%.0f KB/s", k);
    return QString::asprintf("%.0f B/s", bytesPerSecond);
}

double gaugeProgress(double bytesPerSecond)
{
    const double quotient = bytesPerSecond / kGaugeFullScale;
    return quotient > 1 ? 1.0 : quotient;
}
