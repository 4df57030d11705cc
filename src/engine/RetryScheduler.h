// How a job waits before it tries a failed transfer again: `work` runs on `context`'s thread
// after `milliseconds`. The engine uses Qt's timers; tests hand in one that need not sleep.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

using RetryScheduler = std::function<void(QObject *context, int milliseconds, std::function<void()> work)>;

inline RetryScheduler timerRetryScheduler()
{
    return [](QObject *context, int milliseconds, std::function<void()> work) {
        QTimer::singleShot(milliseconds, context, std::move(work));
    };
}
