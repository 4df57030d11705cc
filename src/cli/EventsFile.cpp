// One JSON line per engine event, stamped on a steady clock.
#include "EventsFile.h"

#include "engine/EngineEvents.h"

#include <QJsonDocument>
#include <QMetaEnum>

QJsonObject eventJson(const EngineEvent &event)
{
    // An event without a download gets an empty string rather than a null id, so each line has the
    // same fields.
    return {
        {QStringLiteral("kind"), QString::fromLatin1(QMetaEnum::fromType<EngineEvent::Kind>().valueToKey(event.kind))},
        {QStringLiteral("download"), event.download.isNull() ? QString() : event.download.toString(QUuid::WithoutBraces)},
        {QStringLiteral("name"), event.name},
        {QStringLiteral("other"), event.other},
        {QStringLiteral("message"), event.message},
        {QStringLiteral("bytes"), event.bytes},
        {QStringLiteral("endByte"), event.endByte},
        {QStringLiteral("chunk"), event.chunk},
        {QStringLiteral("nextChunk"), event.nextChunk},
        {QStringLiteral("count"), event.count},
        {QStringLiteral("status"), event.status},
        {QStringLiteral("seconds"), event.seconds},
        {QStringLiteral("attempt"), event.attempt},
        {QStringLiteral("rangeSupport"), event.rangeSupport},
    };
}

EventsFile::EventsFile(const QString &path) : m_file(path)
{
    m_clock.start();
    m_file.open(QIODevice::WriteOnly | QIODevice::Truncate);
}

// The connection's context is the EngineEvents object while the lambda holds this; without the
// disconnect a later event would write through a dead object.
EventsFile::~EventsFile() { QObject::disconnect(m_following); }

void EventsFile::follow(EngineEvents *events)
{
    m_following = QObject::connect(events, &EngineEvents::reported, events, [this](const EngineEvent &event) { write(event); });
}

void EventsFile::write(const EngineEvent &event)
{
    // When the open failed, events are dropped here; main() asks isOpen() and ends before
    // following any.
    if (!m_file.isOpen())
        return;
    QJsonObject line = eventJson(event);
    // Nanoseconds to seconds: 1500000000 becomes 1.5. It is added here and not in eventJson(),
    // which depends on the event alone.
    line.insert(QStringLiteral("t"), double(m_clock.nsecsElapsed()) / 1e9);
    m_file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
    m_file.flush();
}
