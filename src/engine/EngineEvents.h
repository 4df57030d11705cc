// Where the engine's events go: each is printed as its log line at once, on the thread that
// reports it, so the log keeps its order; then `reported` carries it on the sink's thread (the
// main thread, where the manager that owns the sink lives), for tests and kestrify-get.
#pragma once

#include "EngineEvent.h"

#include <QObject>

class EngineEvents : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    // Any thread.
    void report(const EngineEvent &event);

signals:
    void reported(const EngineEvent &event);
};

// Prints `event` and hands it to `sink` when there is one (only printed without); any thread.
void reportEvent(EngineEvents *sink, const EngineEvent &event);

// The events of one download: each report carries its id. Cheap to copy; any thread.
struct DownloadEvents {
    EngineEvents *sink = nullptr;  // none: printed only
    QUuid download;
    void report(EngineEvent event) const
    {
        event.download = download;
        reportEvent(sink, event);
    }
};
