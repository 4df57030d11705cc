// The texts kestrify-get shows for one download: its live line and its final summary.
#pragma once

#include <QString>

struct ProgressFigures {
    QString name;
    qint64 downloaded = 0;
    qint64 total = -1;  // -1: unknown (no percent, no time left)
    double bytesPerSecond = 0;  // the record's speed
    qint64 secondsLeft = -1;    // the record's time left; -1: not known
    int connections = 0;
    bool stalled = false;  // nothing came for a few seconds: the time left shows "—"
};

// Sizes and speeds in the views' units (model/ByteCountFormat.h).
// "a.iso  12.5 MB / 100 MB  12%  3.2 MB/s  0:27 left  8 connections"
QString progressLine(const ProgressFigures &figures);
// "a.iso  100 MB in 0:31 (3.2 MB/s)": the file's size, and the rate of the `fetched` bytes (all of
// them unless given) in `seconds`.
QString completedLine(const QString &name, qint64 bytes, double seconds, qint64 fetched = -1);
// "a.iso  failed: HTTP error 404"
QString failedLine(const QString &name, const QString &message);
// "a.iso  interrupted at 12.5 MB"
QString interruptedLine(const QString &name, qint64 bytes);
// "0:07", "12:34", "1:02:03"
QString clockDuration(qint64 seconds);
