// A view state's hold on the one record it shows.
#pragma once

#include "ProgressPulse.h"
#include "model/Download.h"

#include <QPointer>
#include <initializer_list>

// Moves `current` to `next`: the old record's connections to `receiver` go, and `changed` runs on
// `receiver` whenever one of `changes` is emitted by the new one, and at the next beat of the
// ProgressPulse after one of `pacedChanges` (the counts that move while bytes flow): `beat` when
// given, else `changed`. False when `next` is already held.
template <typename Receiver>
bool followRecord(Receiver *receiver, QPointer<Download> &current, Download *next,
                  std::initializer_list<void (Download::*)()> changes, void (Receiver::*changed)(),
                  std::initializer_list<void (Download::*)()> pacedChanges = {},
                  void (Receiver::*beat)() = nullptr)
{
    if (current == next)
        return false;
    if (current)
        QObject::disconnect(current, nullptr, receiver, nullptr);
    current = next;
    if (!next)
        return true;
    for (auto signal : changes)
        QObject::connect(next, signal, receiver, changed);
    const auto onBeat = beat ? beat : changed;
    for (auto signal : pacedChanges)
        QObject::connect(next, signal, receiver, [receiver, onBeat] {
            ProgressPulse::shared().request(receiver, [receiver, onBeat] { (receiver->*onBeat)(); });
        });
    return true;
}
