// Prints an event's line where it happens and emits it on the sink's thread.
#include "EngineEvents.h"

#include "EventLogLine.h"
#include "Log.h"

#include <QThread>

void EngineEvents::report(const EngineEvent &event)
{
    Log::line(eventLogLine(event));
    if (QThread::currentThread() == thread())
        emit reported(event);
    else
        QMetaObject::invokeMethod(this, [this, event] { emit reported(event); }, Qt::QueuedConnection);
}

void reportEvent(EngineEvents *sink, const EngineEvent &event)
{
    if (sink)
        sink->report(event);
    else
        Log::line(eventLogLine(event));
}
