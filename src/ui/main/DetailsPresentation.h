// What the details view of one download shows: its figures as text, the actions its
// status offers, and the segment map (each chunk's place and progress in the file).
#pragma once

#include "model/DownloadChunk.h"
#include "model/DownloadStatus.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

class Download;

struct DetailsFields {
    DownloadStatus status = DownloadStatus::queued;
    qint64 filesize = 0;  // 0 or less: not known
    qint64 downloadedBytes = 0;
    double speed = 0.0;  // bytes per second
    qint64 secondsLeft = -1;  // at that speed; -1: not known
    QList<DownloadChunk> chunks;
    std::optional<QString> errorMessage;
    QUrl url;
    QUrl finalUrl;  // where the redirects ended; empty when there were none
    bool stalled = false;  // running, but nothing came for a few seconds
    bool changesDetectable = true;  // the server names a version of the file
    QString expectedChecksum;       // "sha-256=hex"; empty: none to verify
    double verifyProgress = -1;     // 0 to 1 while the sum is checked
    QString verifiedChecksum;       // the algorithm verified ("SHA-256"); empty until then

    static DetailsFields of(const Download &download);
};

// The address the download came from, as the user gave it.
QString detailsSourceUrlText(const DetailsFields &fields);
// The address the redirects ended at; empty when there is none besides the source.
QString detailsFinalUrlText(const DetailsFields &fields);
// "2.35 GB", or "Unknown" when the size is not known.
QString detailsSizeText(const DetailsFields &fields);
// The downloaded bytes, with the percentage when the size is known: "1.5 MB (25%)".
QString detailsDownloadedText(const DetailsFields &fields);
// The current speed while downloading, else "—".
QString detailsSpeedText(const DetailsFields &fields);
// The record's time left: "12 s", "3 min 5 s", "1 h 2 min"; "—" when nothing is running or
// coming in, or the size or the time is not known.
QString detailsTimeLeftText(const DetailsFields &fields);
// "Cannot be checked for changes" while an unfinished download's server names no version of
// the file; else empty (no line).
QString detailsVersionText(const DetailsFields &fields);
// "SHA-256 verified"; "Verifying… 42%" while it is checked; "SHA-256, checked when complete"
// before; empty (no line) when there is no sum to check.
QString detailsChecksumText(const DetailsFields &fields);
// A duration in whole seconds as the time-left line writes it.
QString formatDuration(qint64 seconds);
// Connections open now: the unfinished chunks of a segmented download, 1 for a single
// connection, 0 unless downloading.
int detailsConnectionCount(const DetailsFields &fields);

// Action names, in the order their buttons appear: "open", "showInFolder", "retry",
// "pause", "resume", "cancel".
// `removable`: the list is kept, so a finished download can be taken off it.
QStringList detailsActions(DownloadStatus status, bool removable = false);

// One bar of the segment map; positions and widths are fractions of the whole file.
struct SegmentBar {
    double start = 0.0;
    double width = 0.0;
    double done = 0.0;  // fraction of this segment that has arrived, 0 to 1
    bool complete = false;
    qint64 firstByte = 0;
    qint64 lastByte = 0;  // inclusive; -1 when the end is not known
    qint64 receivedBytes = 0;

    bool operator==(const SegmentBar &) const = default;
};

// The chunks drawn to scale in the file's order, finished neighbours joined into one bar;
// without chunks, the whole file as one segment. Empty when the size is not known and
// there are no chunks.
QList<SegmentBar> segmentBars(const DetailsFields &fields);
