// Whether a new link serves the very file a stopped download holds part of: the same size, the
// same version where both answers name one, and, in every case, the same bytes in two ranges the
// partial file already holds, fetched from the new link. Nothing changes until it does.
#pragma once

#include "EngineEvents.h"
#include "MetadataProbe.h"
#include "http/HeaderList.h"
#include "transfer/OwnFiles.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <functional>

class Download;
class QObject;
class TransferSession;

inline constexpr qint64 kLinkSampleBytes = 65536;

struct LinkSample {
    qint64 offset = 0;
    qint64 length = 0;
    bool operator==(const LinkSample &) const = default;
};

// Up to two ranges of `kLinkSampleBytes` the partial file holds: at the start of the file and
// at the end of the longest run of bytes counted after it (fewer where less is there).
QList<LinkSample> samplesOnDisk(const Download &record);

struct LinkCheckInput {
    QUrl url;  // the new link
    QString cookies;
    HeaderList headers;
    QString proxy;
    qint64 size = 0;  // of the download
    bool sizeKnown = false;
    QByteArray validator;  // the version its bytes are of; empty: none known
    QString partialPath;
    FileIdentity partialIdentity;
    QList<LinkSample> samples;
    DownloadEvents events;  // the new link's probe reports as the download's
};

struct LinkCheckResult {
    bool sameFile = false;
    QString message;  // why not, for the user
    ProbeResult probe;  // the new link's answer
};

// What of the probe's answer shows another file; empty when nothing does.
QString differenceInAnswer(qint64 size, bool sizeKnown, const QByteArray &validator, const ProbeResult &probe);

// Probes the new link, then compares (below). `done` runs once on `context`'s thread.
void checkNewLink(TransferSession &session, QObject *context, const LinkCheckInput &input,
                  std::function<void(LinkCheckResult)> done);
// With the new link's probe answered: its size and version, then the samples fetched from it
// against the partial file's bytes.
void compareWithNewLink(TransferSession &session, QObject *context, const LinkCheckInput &input,
                        const ProbeResult &probe, std::function<void(LinkCheckResult)> done);
