// The aggregate rate from samples of the total of bytes in.
#pragma once

#include <QDateTime>
#include <optional>

class SpeedMeter {
public:
    // Records the total at `now`; the rate since the previous sample, when there is one and
    // time has passed. A falling total (a download left) is no negative rate.
    std::optional<double> sample(qint64 total, const QDateTime &now);

private:
    struct Measurement {
        qint64 bytes;
        QDateTime time;
    };
    std::optional<Measurement> m_last;
};
