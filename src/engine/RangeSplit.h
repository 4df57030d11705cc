// Work stealing: which running range gives its second half to a connection that is free.
#pragma once

#include "model/DownloadChunk.h"

#include <QList>
#include <QSet>
#include <optional>

inline constexpr qint64 kMinimumSplitBytes = 1048576;  // a range with less left is not split

struct RangeSplit {
    int index = 0;      // the chunk that keeps the first half
    qint64 newEnd = 0;  // its last byte from now on; the rest goes to a new chunk
};

// The running chunk with the most bytes left, when that is more than `minimumLeft`, split at
// the middle of what it has left.
std::optional<RangeSplit> chooseSplit(const QList<DownloadChunk> &chunks, const QSet<int> &running,
                                      qint64 minimumLeft = kMinimumSplitBytes);
