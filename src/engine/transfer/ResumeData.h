// The opaque block that lets a stopped single-connection transfer go on where it was.
#pragma once

#include "TransferRequest.h"

#include <QByteArray>
#include <QString>
#include <optional>

struct ResumeData {
    TransferRequest request;  // the request as first sent (without Range / If-Range)
    QString partialPath;      // the body received so far
    qint64 offset = 0;        // bytes of the body in partialPath
    QByteArray etag;
    QByteArray lastModified;

    QByteArray encode() const;
    // Nothing for a block that is not one of ours, or whose partial file lies outside `directory`.
    static std::optional<ResumeData> decode(const QByteArray &block, const QString &directory);
};
