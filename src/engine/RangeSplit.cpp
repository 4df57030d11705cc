/*
 * Picks the chunk to split in a single pass over the running ones.
 */
#include "RangeSplit.h"

std::optional<RangeSplit> chooseSplit(const QList<DownloadChunk> &chunks, const QSet<int> &running, qint64 minimumLeft)
{
    std::optional<RangeSplit> best;
    qint64 mostLeft = minimumLeft;
    for (int index : running) {
        if (index < 0 || index >= chunks.size() || chunks[index].isComplete)
            continue;
        const DownloadChunk &chunk = chunks[index];
        const qint64 next = chunk.startByte + std::max<qint64>(0, chunk.downloadedBytes);
        const qint64 left = chunk.endByte - next + 1;
        // A QSet has no fixed order, so ties go to the lower index to keep the choice repeatable.
        if (left > mostLeft || (left == mostLeft && best && index < best->index && left > minimumLeft)) {
            mostLeft = left;
            // With bytes 2000000 to 9999999 left, the chunk now ends at 5999999.
            best = RangeSplit{index, next + left / 2 - 1};
        }
    }
    return best;
}
