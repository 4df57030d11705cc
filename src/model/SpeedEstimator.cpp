#include "SpeedEstimator.h"

#include <chrono>
#include <cmath>

namespace {
constexpr qint64 kShortestSpanMs = 500;  // below it a rate is noise
}

SpeedEstimator::SpeedEstimator(qint64 windowMs) : m_windowMs(windowMs) {}

qint64 SpeedEstimator::steadyNowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void SpeedEstimator::add(qint64 totalBytes, qint64 nowMs)
{
    if (!m_samples.empty() && (totalBytes < m_samples.back().bytes || nowMs < m_samples.back().atMs)) {
        restart(totalBytes, nowMs);
        return;
    }
    if (!m_samples.empty() && m_samples.back().atMs == nowMs)
        m_samples.back().bytes = totalBytes;
    else
        m_samples.push_back({nowMs, totalBytes});
    // One sample older than the window stays, so the window is measured whole.
    dropBefore(nowMs - m_windowMs);
}

void SpeedEstimator::restart(qint64 totalBytes, qint64 nowMs)
{
    m_samples.clear();
    m_samples.push_back({nowMs, totalBytes});
}

void SpeedEstimator::clear() { m_samples.clear(); }

void SpeedEstimator::dropBefore(qint64 oldestMs)
{
    while (m_samples.size() > 2 && m_samples[1].atMs <= oldestMs)
        m_samples.pop_front();
}

double SpeedEstimator::bytesPerSecond(qint64 nowMs) const
{
    if (m_samples.size() < 2)
        return 0;
    const Sample &last = m_samples.back();
    if (nowMs - last.atMs >= m_windowMs)
        return 0;
    // The window ends now: time without a new sample counts as time without bytes.
    const qint64 windowStart = nowMs - m_windowMs;
    const Sample *first = &m_samples.front();
    for (const Sample &sample : m_samples) {
        if (sample.atMs > windowStart)
            break;
        first = &sample;
    }
    const qint64 spanMs = nowMs - first->atMs;
    if (spanMs < kShortestSpanMs || last.atMs - first->atMs <= 0)
        return 0;
    return double(last.bytes - first->bytes) * 1000.0 / double(spanMs);
}

qint64 SpeedEstimator::secondsLeft(qint64 remainingBytes, qint64 nowMs) const
{
    const double rate = bytesPerSecond(nowMs);
    if (rate <= 0)
        return -1;
    return qint64(std::ceil(double(qMax<qint64>(0, remainingBytes)) / rate));
}
