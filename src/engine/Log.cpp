/*
 * Writes each log line to one sink, standard output or a replacement, and then hands it to an
 * optional observer. One mutex guards both slots and is held while they are called. LogCapture
 * uses the observer slot to collect lines under a mutex of its own.
 */
#include "Log.h"

#include <QMutex>
#include <cstdio>

namespace {
QMutex &logMutex()
{
    static QMutex mutex;
    return mutex;
}
std::function<void(const QString &)> &observerSlot()
{
    static std::function<void(const QString &)> observer;
    return observer;
}
std::function<void(const QString &)> &outputSlot()
{
    static std::function<void(const QString &)> output;
    return output;
}
}  // namespace

void Log::line(const QString &text)
{
    // Held through both calls, so lines from different threads do not mix and the observer sees
    // them in output order. QMutex is not recursive: a callback that logs would deadlock.
    QMutexLocker lock(&logMutex());
    if (outputSlot()) {
        outputSlot()(text);
    } else {
        const QByteArray bytes = text.toUtf8();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    if (observerSlot())
        observerSlot()(text);
}

void Log::setOutput(std::function<void(const QString &)> output)
{
    QMutexLocker lock(&logMutex());
    outputSlot() = std::move(output);
}

void Log::setObserver(std::function<void(const QString &)> observer)
{
    QMutexLocker lock(&logMutex());
    observerSlot() = std::move(observer);
}

struct LogCapture::State {
    mutable QMutex mutex;
    QStringList lines;
};

LogCapture::LogCapture() : m_state(new State)
{
    Log::setObserver([state = m_state](const QString &text) {
        QMutexLocker lock(&state->mutex);
        state->lines.append(text);
    });
}

LogCapture::~LogCapture()
{
    // The observer goes first: setObserver waits for a line being delivered, so nothing still uses
    // the state when it is deleted.
    Log::setObserver({});
    delete m_state;
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->lines;
}

bool LogCapture::contains(const QString &line) const { return lines().contains(line); }
int LogCapture::count(const QString &line) const { return int(lines().count(line)); }

void LogCapture::clear()
{
    QMutexLocker lock(&m_state->mutex);
    m_state->lines.clear();
}
