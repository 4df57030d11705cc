/*
 * Carries the record's byte count into the estimator and the results back to the record; publish
 * takes a sample before it asks for the rate, so the figures shown include the newest bytes.
 */
#include "DownloadSpeed.h"

#include "model/Download.h"

DownloadSpeed::DownloadSpeed(Download &record) : m_record(record) {}

void DownloadSpeed::restart(qint64 nowMs)
{
    m_estimator.restart(m_record.downloadedBytes(), nowMs);
    m_record.setSpeed(0.0);
    m_record.setSecondsLeft(-1);
}

void DownloadSpeed::sample(qint64 nowMs) { m_estimator.add(m_record.downloadedBytes(), nowMs); }

void DownloadSpeed::publish(qint64 nowMs)
{
    sample(nowMs);
    m_record.setSpeed(m_estimator.bytesPerSecond(nowMs));
    // Time left needs a positive total to count down to; otherwise -1 is written, the same value
    // restart leaves.
    const bool sizeKnown = m_record.sizeKnown() && m_record.filesize() > 0;
    m_record.setSecondsLeft(
        sizeKnown ? m_estimator.secondsLeft(m_record.filesize() - m_record.downloadedBytes(), nowMs) : -1);
}
