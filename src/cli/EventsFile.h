// kestrify-get --events FILE: every engine event as one JSON object a line, for scripts and
// benchmarks, with `t`, the seconds since the file was opened on a steady clock. Written on
// the main thread, as the events arrive; each line is flushed at once.
#pragma once

#include "engine/EngineEvent.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QString>

class EngineEvents;

// The event's fields under their own names; the kind by its name.
QJsonObject eventJson(const EngineEvent &event);

class EventsFile {
public:
    // Opens (and empties) `path`; error() says why when it could not.
    explicit EventsFile(const QString &path);
    ~EventsFile();
    bool isOpen() const { return m_file.isOpen(); }
    QString error() const { return m_file.errorString(); }
    // Writes every event `events` reports from now on, while this lives.
    void follow(EngineEvents *events);
    void write(const EngineEvent &event);

private:
    QFile m_file;
    QMetaObject::Connection m_following;
    QElapsedTimer m_clock;
};
