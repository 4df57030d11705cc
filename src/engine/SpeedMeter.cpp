/*
 * Turns successive byte totals into a rate: 3000 more bytes after 1500 ms give 2000 bytes per
 * second.
 */
#include "SpeedMeter.h"

#include <algorithm>

std::optional<double> SpeedMeter::sample(qint64 total, const QDateTime &now)
{
    std::optional<double> speed;
    if (m_last) {
        const double interval = double(m_last->time.msecsTo(now)) / 1000.0;
        if (interval > 0)
            speed = std::max(0.0, double(total - m_last->bytes) / interval);
    }
    m_last = Measurement{total, now};
    return speed;
}
