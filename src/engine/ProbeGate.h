// The probes of one host within the host's connections: a probe starts while the host's
// connections (its transfers' and the probes running) leave room, and always when none of the host's
// probes runs, so that downloads are named even while transfers hold every connection; the
// others wait in the order asked and start as probes end or connections free. Many links handed
// over at once thus open no more connections to their host than the setting (and one probe).
//
// Threads: owned by the manager, on the main thread.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <functional>

class ProbeGate {
public:
    // Starts the probe; false when there was nothing to probe any more (the download went).
    using Start = std::function<bool()>;
    // Connections of the host not in use by its transfers and running probes (may be 0 or less).
    using Room = std::function<int(const QString &host)>;

    // Runs `start` now when the host has room or no probe of it runs, else once it may.
    void request(const QString &host, Start start, const Room &room);
    // A probe of `host` answered (or failed); waiting ones start as room allows.
    void ended(const QString &host, const Room &room);
    // Starts waiting probes of every host as room allows (connections were freed).
    void pump(const Room &room);
    // Probes of `host` running.
    int running(const QString &host) const { return m_running.value(host); }
    int waiting(const QString &host) const { return int(m_waiting.value(host).size()); }

private:
    void startWaiting(const QString &host, const Room &room);
    void lessRunning(const QString &host);

    QHash<QString, int> m_running;
    QHash<QString, QList<Start>> m_waiting;
};
