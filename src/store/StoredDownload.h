// What the store keeps of one download: plain values the engine maps its jobs onto.
#pragma once

#include "model/DownloadStatus.h"

#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <optional>

// One range of the chunk plan and how much of it is safely on disk.
struct StoredChunk {
    int index = 0;
    qint64 start = 0;
    qint64 end = -1;          // inclusive; -1 while the total size is unknown
    qint64 durableBytes = 0;  // bytes from `start` on that are written and synced

    bool operator==(const StoredChunk &) const = default;
};

struct StoredDownload {
    QUuid id;
    QUrl url;
    QUrl finalUrl;  // after redirects; empty until known
    QString filename;
    QString destination;
    qint64 size = -1;  // -1: unknown
    DownloadStatus status = DownloadStatus::queued;
    std::optional<QString> errorMessage;
    QList<StoredChunk> chunks;  // in index order
    QString validator;          // the ETag or Last-Modified value, as If-Range takes it
    QDateTime addedAt;
    QDateTime finishedAt;  // invalid until finished
    qint64 listOrder = -1;  // position in the list; -1 on save: after every other download
    // Needed to continue; they are credentials and live nowhere else.
    QString cookies;
    QList<QPair<QString, QString>> headers;
    // The partial file beside the destination: its name (empty: ".{filename}.kestrify-part") and
    // which file it is (0: not known), so that only the file made for it is ever written to.
    QString partialName;
    quint64 partialDevice = 0;
    quint64 partialInode = 0;
    // Accepted before the server was asked: the probe runs (again) when the list is restored.
    bool awaitingProbe = false;
    // The sum the finished file must have, as "sha-256=hex"; empty: none.
    QString expectedChecksum;
    // The version of the file (validator) the server stated that sum for; none: the user gave it.
    std::optional<QString> checksumStatedFor;

    qint64 durableBytes() const
    {
        qint64 total = 0;
        for (const StoredChunk &chunk : chunks)
            total += chunk.durableBytes;
        return total;
    }

    bool operator==(const StoredDownload &) const = default;
};

// A row of the file left out of the list, and why.
struct SkippedRow {
    QString id;  // as the file holds it
    QString reason;
};

// The outcome of opening the store: the list as it was left, or why it cannot be used.
struct StoreOpening {
    bool ok = false;
    QString error;
    QList<StoredDownload> downloads;  // in list order
    QList<SkippedRow> skipped;        // rows that do not validate; they stay in the file
};
