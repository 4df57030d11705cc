// The aggregate transfer rate, sampled once a second on the main thread.
#include "DownloadManager.h"

void DownloadManager::startSpeedMonitoring()
{
    m_speedTimer = new QTimer(this);
    m_speedTimer->setInterval(1000);
    QPointer<DownloadManager> manager(this);
    connect(m_speedTimer, &QTimer::timeout, this, [manager] {
        if (manager)
            manager->updateGlobalSpeed();
    });
    m_speedTimer->start();
}

void DownloadManager::updateGlobalSpeed() { updateGlobalSpeedAt(QDateTime::currentDateTime()); }

void DownloadManager::updateGlobalSpeedAt(const QDateTime &now)
{
    qint64 total = 0;
    {
        QMutexLocker lock(&m_lock);
        for (const auto &download : m_activeDownloads)
            total += download->downloadedBytes();
    }
    if (m_lastMeasurement) {
        const double interval = double(m_lastMeasurement->time.msecsTo(now)) / 1000.0;
        if (interval > 0) {
            // A download that leaves the registry makes the total fall: that is no negative rate.
            const double speed = std::max(0.0, double(total - m_lastMeasurement->bytes) / interval);
            if (speed != m_globalSpeed) {
                m_globalSpeed = speed;
                emit globalSpeedChanged();
            }
        }
    }
    m_lastMeasurement = Measurement{total, now};
}
