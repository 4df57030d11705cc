// Which downloads run: at most a number of them at once, the others waiting in the list's order,
// and optionally only inside a daily time window. Pure decisions; the manager applies them.
#pragma once

#include "EngineSettings.h"

#include <QDateTime>
#include <QList>
#include <QUuid>

enum class QueueStanding {
    waiting,   // queued, its probe answered: starts when a place is free
    probing,   // queued, its probe not answered yet: takes no place, starts after it
    running,   // takes a place
    finishing, // its bytes are in, its file is being placed: takes none, and a closed window leaves it
    stopped,   // paused by hand, failed, completed: takes none and waits for nothing
};

struct QueueEntry {
    QUuid id;
    QueueStanding standing = QueueStanding::waiting;
    bool startNow = false;  // asked to run at once, over the limit and outside the window
};

struct QueueDecision {
    QList<QUuid> start;      // in the list's order
    QList<QUuid> holdBack;   // running ones the closed window stops (never one started now)
    QList<QUuid> queued;     // waiting or probing after the decision, in order: position = index + 1
};

// `entries` in the list's order.
QueueDecision decideQueue(const QList<QueueEntry> &entries, int maxActive, bool windowOpen);
