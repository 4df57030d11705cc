// The speed and time left a download's record shows: a SpeedEstimator over the record's byte
// count, measured again from the count at each start, resume and relaunch, so a pause or a
// restart of the program never weighs on the rate that follows. The job notes its count as events
// move it; the manager's speed tick publishes the rate and the time left on the record, and sums
// the running downloads' rates into the gauge's. Main thread only (the record's).
#pragma once

#include "model/SpeedEstimator.h"

class Download;

class DownloadSpeed {
public:
    explicit DownloadSpeed(Download &record);

    // Forgets what was measured: the rate is measured from the record's count now on, and reads
    // 0 (no time left) until there is one.
    void restart(qint64 nowMs = SpeedEstimator::steadyNowMs());
    // The record's count at `nowMs` (after an event moved it).
    void sample(qint64 nowMs = SpeedEstimator::steadyNowMs());
    // Samples the count and writes the rate and the time left at `nowMs` on the record.
    void publish(qint64 nowMs = SpeedEstimator::steadyNowMs());

private:
    Download &m_record;
    SpeedEstimator m_estimator;
};
