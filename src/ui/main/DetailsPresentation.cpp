// Details texts, per-status actions and the segment map's geometry.
#include "DetailsPresentation.h"

#include "DownloadPresentation.h"
#include "model/ByteCountFormat.h"
#include "model/Checksum.h"
#include "model/Download.h"
#include "model/ShownUrl.h"

#include <algorithm>
#include <cmath>

namespace {

// Turns a snapshot of one download into the texts, action names and bars of the details view.
// DetailsFields::of() reads the record once, and the functions below work on that copy alone, so
// they keep no state and can be called in any order. A size of 0 or less means unknown throughout
// and is tested before it is divided by. A figure that does not apply becomes this dash, while a
// line that should vanish becomes an empty string.
const QString kNone = QStringLiteral("\u2014");

double clampedFraction(double value)
{
    // Zero divided by zero gives NaN, which std::clamp would pass through, so it counts as 0 and
    // never reaches the bar geometry.
    if (!std::isfinite(value))
        return 0.0;
    return std::clamp(value, 0.0, 1.0);
}

}  // namespace

DetailsFields DetailsFields::of(const Download &download)
{
    // The values are matched to the struct's fields by position, so this list must keep the order
    // of the declarations; a field added in the middle needs its value at the same place here.
    return {download.status(),       download.sizeKnown() ? download.filesize() : 0,
            download.downloadedBytes(), download.speed(),
            download.secondsLeft(),     download.chunks(),
            download.errorMessage(),    download.url(),
            download.finalURL(),        download.stalled(),
            download.changesDetectable(), download.expectedChecksum(),
            download.verifyProgress(),  download.verifiedChecksum()};
}

QString detailsSourceUrlText(const DetailsFields &fields) { return shownUrl(fields.url); }

QString detailsFinalUrlText(const DetailsFields &fields)
{
    // An address equal to the source would only repeat the line above it, so it counts as no
    // redirect.
    if (!fields.finalUrl.isValid() || fields.finalUrl == fields.url)
        return {};
    return shownUrl(fields.finalUrl);
}

QString detailsSizeText(const DetailsFields &fields)
{
    return fields.filesize > 0 ? formatByteCount(fields.filesize) : QStringLiteral("Unknown");
}

QString detailsDownloadedText(const DetailsFields &fields)
{
    const QString bytes = formatByteCount(fields.downloadedBytes);
    if (fields.filesize <= 0)
        return bytes;
    // Truncated rather than rounded so that 100% is not shown early: 999 of 1000 bytes is 99.9 and
    // reads 99%. The clamp holds the figure at 100 when more bytes arrived than the size says.
    const double percent = std::trunc(100.0 * double(fields.downloadedBytes) / double(fields.filesize));
    return bytes + QStringLiteral(" (") + QString::number(qint64(std::clamp(percent, 0.0, 100.0))) +
           QStringLiteral("%)");
}

QString detailsSpeedText(const DetailsFields &fields)
{
    if (fields.status != DownloadStatus::downloading)
        return kNone;
    return formatSpeed(fields.speed);
}

QString formatDuration(qint64 seconds)
{
    // A negative time reads as "0 s". From one hour on the seconds are dropped: 3725 gives 3725 /
    // 3600 = 1 h and 125 / 60 = 2 min.
    seconds = std::max<qint64>(seconds, 0);
    if (seconds < 60)
        return QString::number(seconds) + QStringLiteral(" s");
    if (seconds < 3600)
        return QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60);
    return QStringLiteral("%1 h %2 min").arg(seconds / 3600).arg((seconds % 3600) / 60);
}

QString detailsTimeLeftText(const DetailsFields &fields)
{
    if (fields.status != DownloadStatus::downloading || fields.stalled || fields.filesize <= 0 || fields.secondsLeft < 0)
        return kNone;
    return formatDuration(fields.secondsLeft);
}

QString detailsChecksumText(const DetailsFields &fields)
{
    // The order decides which text wins: a finished verification hides the progress, and progress
    // hides the announcement of a check still to come.
    if (!fields.verifiedChecksum.isEmpty())
        return fields.verifiedChecksum + QStringLiteral(" verified");
    if (fields.verifyProgress >= 0)
        return verifyingText(fields.verifyProgress);
    const std::optional<Checksum> expected = parseChecksum(fields.expectedChecksum).checksum;
    // A completed download that reached this point has neither a verified sum nor a running check,
    // so promising a check "when complete" would be untrue.
    if (!expected || fields.status == DownloadStatus::completed)
        return {};
    return expected->algorithmName() + QStringLiteral(", checked when complete");
}

QString detailsVersionText(const DetailsFields &fields)
{
    const bool unfinished = fields.status == DownloadStatus::queued || fields.status == DownloadStatus::downloading ||
                            fields.status == DownloadStatus::paused;
    return unfinished && !fields.changesDetectable ? QStringLiteral("Cannot be checked for changes") : QString();
}

int detailsConnectionCount(const DetailsFields &fields)
{
    if (fields.status != DownloadStatus::downloading)
        return 0;
    // Without chunks a running download uses a single connection, which no list entry stands for.
    if (fields.chunks.isEmpty())
        return 1;
    return int(std::count_if(fields.chunks.cbegin(), fields.chunks.cend(),
                             [](const DownloadChunk &chunk) { return !chunk.isComplete; }));
}

QStringList detailsActions(DownloadStatus status, bool removable)
{
    const QString remove = QStringLiteral("remove");
    switch (status) {
    case DownloadStatus::queued:
        return {QStringLiteral("startNow"), QStringLiteral("moveToTop"), QStringLiteral("moveUp"), QStringLiteral("moveDown"),
                QStringLiteral("moveToBottom"), QStringLiteral("pause"), QStringLiteral("cancel")};
    case DownloadStatus::downloading:
        return {QStringLiteral("pause"), QStringLiteral("cancel")};
    case DownloadStatus::paused:
        return {QStringLiteral("resume"), QStringLiteral("cancel")};
    case DownloadStatus::completed:
        if (removable)
            return {QStringLiteral("open"), QStringLiteral("showInFolder"), remove};
        return {QStringLiteral("open"), QStringLiteral("showInFolder")};
    case DownloadStatus::failed:
        if (removable)
            return {QStringLiteral("retry"), remove};
        return {QStringLiteral("retry")};
    }
    // Reached only by a status the switch does not name; it offers no buttons.
    return {};
}

QList<SegmentBar> segmentBars(const DetailsFields &fields)
{
    QList<SegmentBar> bars;
    const bool completed = fields.status == DownloadStatus::completed;
    if (fields.chunks.isEmpty()) {
        if (fields.filesize <= 0)
            return bars;
        SegmentBar whole;
        whole.width = 1.0;
        // Completion overrides the counter, so a completed download draws a full bar whatever
        // number of bytes was recorded.
        whole.receivedBytes = completed ? fields.filesize : fields.downloadedBytes;
        whole.done = clampedFraction(double(whole.receivedBytes) / double(fields.filesize));
        whole.complete = completed || whole.receivedBytes >= fields.filesize;
        whole.lastByte = fields.filesize - 1;
        bars.append(whole);
        return bars;
    }
    // The file's extent: the known size, or the end of the last chunk.
    qint64 extent = fields.filesize;
    // The end is inclusive, hence the + 1: with no known size, chunks ending at bytes 499 and 999
    // give an extent of 1000. An end of -1 adds nothing.
    for (const DownloadChunk &chunk : fields.chunks)
        extent = std::max(extent, chunk.endByte + 1);
    for (const DownloadChunk &chunk : fields.chunks) {
        SegmentBar bar;
        bar.firstByte = chunk.startByte;
        bar.lastByte = chunk.endByte;
        bar.start = clampedFraction(double(chunk.startByte) / double(extent));
        bar.width = clampedFraction(double(chunk.length()) / double(extent));
        bar.complete = chunk.isComplete || completed;
        // Progress is held within the chunk, so received bytes never exceed the segment's length
        // and a finished chunk counts in full.
        bar.receivedBytes = bar.complete ? chunk.length() : std::clamp<qint64>(chunk.downloadedBytes, 0, chunk.length());
        bar.done = chunk.length() > 0 ? clampedFraction(double(bar.receivedBytes) / double(chunk.length())) : 0.0;
        bars.append(bar);
    }
    // In the file's order, finished neighbours as one bar: hundreds of done chunks read
    // as one done stretch, not as a barcode of gaps.
    std::stable_sort(bars.begin(), bars.end(),
                     [](const SegmentBar &a, const SegmentBar &b) { return a.firstByte < b.firstByte; });
    QList<SegmentBar> merged;
    for (const SegmentBar &bar : std::as_const(bars)) {
        // Joins only bars that are both complete and touch: 0-99 is followed by 100-199 because 99
        // + 1 = 100. A gap or an unfinished bar starts a new one. This needs the sorted order,
        // since only the last merged bar is compared.
        if (!merged.isEmpty() && merged.last().complete && bar.complete && merged.last().lastByte + 1 == bar.firstByte) {
            SegmentBar &last = merged.last();
            last.lastByte = bar.lastByte;
            // Measured from the joined bar's start to the new bar's end: with an extent of 400,
            // bars 0-99 and 100-199 give 0.25 + 0.25 - 0 = 0.5. The fraction done stays as it was,
            // both bars being complete.
            last.width = clampedFraction(bar.start + bar.width - last.start);
            last.receivedBytes += bar.receivedBytes;
            continue;
        }
        merged.append(bar);
    }
    return merged;
}
