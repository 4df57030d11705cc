// The one measure of speed: bytes a second over the last few seconds, on a steady clock. Every
// rate the program shows or decides by (a row, the details, the gauge, kestrify-get, the size of
// the next piece a connection asks for) is one of these, and so is every time left.
#pragma once

#include <QtGlobal>
#include <deque>

class SpeedEstimator {
public:
    static constexpr qint64 kDefaultWindowMs = 8000;

    explicit SpeedEstimator(qint64 windowMs = kDefaultWindowMs);

    // Milliseconds of the steady clock the samples are taken on.
    static qint64 steadyNowMs();

    // The running total of bytes at `nowMs`. A falling total starts the measure again from it.
    void add(qint64 totalBytes, qint64 nowMs);
    // Forgets every sample: the next rate is measured from `totalBytes` at `nowMs` on (a start,
    // a resume, a restart of the program).
    void restart(qint64 totalBytes, qint64 nowMs);
    void clear();

    // The rate over the samples of the window that ends at `nowMs`; 0 before two samples half a
    // second apart. Nothing added for a whole window reads 0.
    double bytesPerSecond(qint64 nowMs) const;
    // Seconds until `remainingBytes` are in at that rate; -1 when the rate is 0.
    qint64 secondsLeft(qint64 remainingBytes, qint64 nowMs) const;

private:
    struct Sample {
        qint64 atMs;
        qint64 bytes;
    };
    void dropBefore(qint64 oldestMs);

    const qint64 m_windowMs;
    std::deque<Sample> m_samples;
};
