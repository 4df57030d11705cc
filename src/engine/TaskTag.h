// The text tag on every transfer task: "{id}" for a single connection, "{id}|{index}" for a chunk.
#pragma once

#include <QString>
#include <QUuid>
#include <optional>

struct TaskTag {
    std::optional<QUuid> downloadId;  // absent when the first piece is no UUID
    std::optional<qint64> chunkIndex;  // absent for a single-connection task

    static TaskTag parse(const QString &tag);
    static QString single(const QUuid &id);
    static QString chunk(const QUuid &id, int index);
};
