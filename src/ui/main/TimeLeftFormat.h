// The time-left figure of a running download: "12 s left", "4 min 05 s left", "2 h 10 min left".
#pragma once

#include <QString>
#include <QtGlobal>

// `secondsLeft` is the record's (-1: not known). Empty when nothing is left; "Calculating…" while
// the time or the size is not known.
QString formatTimeLeft(qint64 remainingBytes, qint64 secondsLeft, bool sizeKnown = true);
