// What the server says about a file before it is fetched: size, name and range support.
// A HEAD request first; when that fails, a request for the first byte.
#pragma once

#include "EngineEvents.h"
#include "http/HeaderList.h"
#include "model/Checksum.h"

#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

class QObject;
class TransferSession;

struct ProbeResult {
    qint64 size = 0;
    QString filename;
    bool rangeSupport = false;
    bool sizeKnown = false;  // false when the size is the assumed kAssumedSize
    QUrl finalUrl;  // where the redirects ended (empty when there was no answer)
    QByteArray validator;  // the version answered: a strong ETag, else Last-Modified; empty: none
    std::optional<Checksum> checksum;  // the sum the server states for the file (Repr-Digest, Digest)
};

inline constexpr qint64 kAssumedSize = 104857600;

// Runs the probe on `session`, through `proxy` when one is given; `done` runs once, on `context`'s thread.
// Its steps are reported to `events`.
void probeMetadata(TransferSession &session, QObject *context, const QUrl &url, const QString &cookies,
                   const HeaderList &headers, const DownloadEvents &events, std::function<void(ProbeResult)> done,
                   const QString &proxy = {});
