// The checks a row passes before it is listed: its id, its size, its destination and its chunk plan.
#include "StoredRowCheck.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace {
// The form the store writes: upper-case hex with hyphens, no braces.
bool isCanonicalId(const QString &idText, const QUuid &id)
{
    return !id.isNull() && idText == id.toString(QUuid::WithoutBraces).toUpper();
}

// An absolute path of a file: the partial file is named beside it after its last part.
bool isFilePath(const QString &path)
{
    if (!QDir::isAbsolutePath(path) || path.contains(QChar(0)) || path.endsWith(QLatin1Char('/')))
        return false;
    const QString name = QFileInfo(path).fileName();
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..");
}

// One range from byte 0 with no end, written from the start of the file on. Its progress may pass
// a size that was only announced (an encoded body); the restore takes no more than the file holds.
std::optional<QString> singleRangeProblem(const StoredChunk &chunk)
{
    if (chunk.start != 0)
        return QStringLiteral("its single range does not start at byte 0");
    return std::nullopt;
}

// Ranges that lie inside the file and, taken by their starts, cover it once, each holding no more
// than its length.
std::optional<QString> chunkPlanProblem(const QList<StoredChunk> &chunks, qint64 size)
{
    if (size <= 0)
        return QStringLiteral("it has byte ranges but no known size");
    for (const StoredChunk &chunk : chunks) {
        if (chunk.start < 0 || chunk.end < chunk.start || chunk.end >= size)
            return QStringLiteral("a byte range (%1-%2) is inverted or outside the file").arg(chunk.start).arg(chunk.end);
        if (chunk.durableBytes > chunk.end - chunk.start + 1)
            return QStringLiteral("a range's recorded progress exceeds its length");
    }
    QList<StoredChunk> byStart = chunks;
    std::sort(byStart.begin(), byStart.end(), [](const StoredChunk &a, const StoredChunk &b) { return a.start < b.start; });
    qint64 next = 0;
    for (const StoredChunk &chunk : std::as_const(byStart)) {
        if (chunk.start != next)
            return QStringLiteral("its byte ranges do not cover the file once");
        next = chunk.end + 1;
    }
    if (next != size)
        return QStringLiteral("its byte ranges do not cover the file once");
    return std::nullopt;
}
}  // namespace

std::optional<QString> storedRowProblem(const QString &idText, const StoredDownload &download)
{
    if (!isCanonicalId(idText, download.id))
        return QStringLiteral("its id is not a UUID");
    if (download.size < -1)
        return QStringLiteral("its size is negative");
    if (!isFilePath(download.destination))
        return QStringLiteral("its destination is not an absolute file path");
    for (qsizetype i = 0; i < download.chunks.size(); ++i) {
        if (download.chunks[i].index != i)
            return QStringLiteral("its ranges are not numbered 0, 1, 2, …");
        if (download.chunks[i].durableBytes < 0)
            return QStringLiteral("a range's recorded progress is negative");
    }
    // As the engine reads a plan: one range without an end is a single connection's.
    if (download.chunks.isEmpty())
        return std::nullopt;
    if (download.chunks.size() == 1 && download.chunks.first().end < 0)
        return singleRangeProblem(download.chunks.first());
    return chunkPlanProblem(download.chunks, download.size);
}
