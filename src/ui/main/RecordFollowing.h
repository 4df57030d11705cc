// A view state's hold on the one record it shows.
#pragma once

#include "model/Download.h"

#include <QPointer>
#include <initializer_list>

// Moves `current` to `next`: the old record's connections to `receiver` go, and `changed` runs on
// `receiver` whenever one of `changes` is emitted by the new one. False when `next` is already held.
template <typename Receiver>
bool followRecord(Receiver *receiver, QPointer<Download> &current, Download *next,
                  std::initializer_list<void (Download::*)()> changes, void (Receiver::*changed)())
{
    if (current == next)
        return false;
    if (current)
        QObject::disconnect(current, nullptr, receiver, nullptr);
    current = next;
    if (next)
        for (auto signal : changes)
            QObject::connect(next, signal, receiver, changed);
    return true;
}
