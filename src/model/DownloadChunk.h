// One byte range of a segmented download.
#pragma once

#include <QMetaType>
#include <QUuid>

struct DownloadChunk {
    Q_GADGET
    Q_PROPERTY(QUuid id MEMBER id)
    Q_PROPERTY(qint64 startByte MEMBER startByte)
    Q_PROPERTY(qint64 endByte MEMBER endByte)
    Q_PROPERTY(qint64 downloadedBytes MEMBER downloadedBytes)
    Q_PROPERTY(bool isComplete MEMBER isComplete)
public:
    QUuid id = QUuid::createUuid();
    qint64 startByte = 0;
    qint64 endByte = 0;  // inclusive
    qint64 downloadedBytes = 0;
    bool isComplete = false;

    qint64 length() const { return endByte - startByte + 1; }
};
Q_DECLARE_METATYPE(DownloadChunk)
