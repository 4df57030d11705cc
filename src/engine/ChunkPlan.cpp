/*
 * Cuts a byte count into back-to-back inclusive ranges that cover it exactly.
 */
#include "ChunkPlan.h"

#include <algorithm>

QList<DownloadChunk> planChunks(qint64 filesize, qint64 connections)
{
    QList<DownloadChunk> chunks;
    if (filesize < 1)
        return chunks;
    const qint64 n = std::clamp<qint64>(connections, 1, filesize);
    const qint64 size = filesize / n;
    chunks.reserve(n);
    for (qint64 i = 0; i < n; ++i) {
        DownloadChunk chunk;
        chunk.startByte = i * size;
        // 10 bytes over 3 connections give 0-2, 3-5 and 6-9.
        chunk.endByte = i == n - 1 ? filesize - 1 : chunk.startByte + size - 1;
        chunks.append(chunk);
    }
    return chunks;
}
