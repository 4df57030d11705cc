// One single-shot timer, started by the first request after a beat.
#include "ProgressPulse.h"

#include <QCoreApplication>

ProgressPulse &ProgressPulse::shared()
{
    static ProgressPulse *instance = new ProgressPulse(QCoreApplication::instance());
    return *instance;
}

ProgressPulse::ProgressPulse(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(kIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &ProgressPulse::fire);
}

void ProgressPulse::request(QObject *subscriber, std::function<void()> beat)
{
    if (!subscriber)
        return;
    auto found = m_waiting.find(subscriber);
    // An entry of a subscriber gone since, at the same address, is replaced.
    if (found == m_waiting.end() || !found->first)
        m_waiting.insert(subscriber, {QPointer<QObject>(subscriber), std::move(beat)});
    if (!m_timer.isActive())
        m_timer.start();
}

void ProgressPulse::fire()
{
    const auto waiting = std::exchange(m_waiting, {});
    for (const auto &[subscriber, beat] : waiting)
        if (subscriber)
            beat();
}
