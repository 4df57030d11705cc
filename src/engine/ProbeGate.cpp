/*
 * Queues probes by host and starts them from one loop, startWaiting, which request, ended and pump
 * all lead to.
 */
#include "ProbeGate.h"

void ProbeGate::request(const QString &host, Start start, const Room &room)
{
    m_waiting[host].append(std::move(start));
    startWaiting(host, room);
}

void ProbeGate::ended(const QString &host, const Room &room)
{
    lessRunning(host);
    startWaiting(host, room);
}

void ProbeGate::lessRunning(const QString &host)
{
    // An entry goes when its count reaches 0; an unknown host is ignored.
    if (const auto found = m_running.find(host); found != m_running.end() && --*found <= 0)
        m_running.erase(found);
}

void ProbeGate::pump(const Room &room)
{
    // keys() is a copy, which matters because startWaiting erases emptied hosts.
    for (const QString &host : m_waiting.keys())
        startWaiting(host, room);
}

void ProbeGate::startWaiting(const QString &host, const Room &room)
{
    for (;;) {
        // Looked up anew on each pass, since start() may call back into the gate and change the
        // hash.
        auto waiting = m_waiting.find(host);
        if (waiting == m_waiting.end())
            return;
        if (waiting->isEmpty()) {
            m_waiting.erase(waiting);
            return;
        }
        if (running(host) > 0 && room(host) <= 0)
            return;
        Start start = waiting->takeFirst();
        // Counted as running before it starts: a probe that answers at once ends it again.
        ++m_running[host];
        if (!start())
            lessRunning(host);
    }
}
