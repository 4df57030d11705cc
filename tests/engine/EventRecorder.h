// The engine events a manager emits while the recorder lives, in the order they came, with
// their lines for failure messages. Lives and is read on the main thread.
#pragma once

#include "engine/DownloadManager.h"
#include "engine/EngineEvents.h"
#include "engine/EventLogLine.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <functional>

class EventRecorder {
public:
    using Match = std::function<bool(const EngineEvent &)>;

    explicit EventRecorder(DownloadManager &manager)
    {
        m_connection = QObject::connect(manager.events(), &EngineEvents::reported, manager.events(),
                                        [this](const EngineEvent &event) { m_events.append(event); });
    }
    ~EventRecorder() { QObject::disconnect(m_connection); }
    EventRecorder(const EventRecorder &) = delete;
    EventRecorder &operator=(const EventRecorder &) = delete;

    const QList<EngineEvent> &all() const { return m_events; }
    // The events of `kind` that `match` accepts (all of that kind without one).
    QList<EngineEvent> of(EngineEvent::Kind kind, const Match &match = {}) const
    {
        QList<EngineEvent> found;
        for (const EngineEvent &event : m_events)
            if (event.kind == kind && (!match || match(event)))
                found.append(event);
        return found;
    }
    int count(EngineEvent::Kind kind, const Match &match = {}) const { return int(of(kind, match).size()); }
    bool has(EngineEvent::Kind kind, const Match &match = {}) const { return count(kind, match) > 0; }
    // Events of `kind` that name `name`.
    int countNamed(EngineEvent::Kind kind, const QString &name) const
    {
        return count(kind, [&name](const EngineEvent &event) { return event.name == name; });
    }
    bool hasNamed(EngineEvent::Kind kind, const QString &name) const { return countNamed(kind, name) > 0; }
    // Where the first event of `kind` came in the order; -1 when none did.
    qsizetype indexOf(EngineEvent::Kind kind) const
    {
        for (qsizetype i = 0; i < m_events.size(); ++i)
            if (m_events[i].kind == kind)
                return i;
        return -1;
    }
    void clear() { m_events.clear(); }
    // The events as the log prints them, one a line.
    QString lines() const
    {
        QStringList lines;
        for (const EngineEvent &event : m_events)
            lines.append(eventLogLine(event));
        return lines.join(QLatin1Char('\n'));
    }

private:
    QList<EngineEvent> m_events;
    QMetaObject::Connection m_connection;
};

// The events that tell why a download failed; `message` holds the reason.
inline bool isFailureReport(const EngineEvent &event)
{
    switch (event.kind) {
    case EngineEvent::folderUnusable:
    case EngineEvent::spaceShort:
    case EngineEvent::reserveFailed:
    case EngineEvent::refused:
    case EngineEvent::taskFailed:
    case EngineEvent::moveFailed:
    case EngineEvent::combineFailed:
        return true;
    default:
        return false;
    }
}

// A failure of `download` was reported whose reason contains `text`.
inline bool failureReported(const EventRecorder &events, const Download *download, const QString &text)
{
    for (const EngineEvent &event : events.all())
        if (event.download == download->id() && isFailureReport(event) && event.message.contains(text))
            return true;
    return false;
}

// Matches the events of one download.
inline EventRecorder::Match ofDownload(const Download *download)
{
    return [id = download->id()](const EngineEvent &event) { return event.download == id; };
}
