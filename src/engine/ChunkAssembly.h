// The result of a segmented download being put together from its chunk files. Each chunk
// goes to its offset of the result as soon as it is in, so that when the last one arrives
// little is left to copy; the result is moved into place at the end.
//
// Thread: an assembly is used only on the worker its job hands file steps to (the session's
// delegate thread); its copies spread over the copy pool it is given.
#pragma once

#include "FileOperations.h"
#include "TemporaryNames.h"
#include "model/DownloadChunk.h"

#include <QList>
#include <QSet>
#include <QString>
#include <optional>

class QThreadPool;

inline constexpr int kJoinThreads = 4;  // copies side by side while placing chunks

class ChunkAssembly {
public:
    ChunkAssembly(TemporaryNames names, QString destination, QThreadPool &copyPool);

    // Moves a finished chunk body to its chunk file.
    std::optional<FileError> keepChunk(const QString &body, int index) const;
    // Copies the given chunk files to their places in the result; each file is removed once in.
    std::optional<FileError> place(const QList<DownloadChunk> &chunks, const QList<int> &indices);
    // Places what is left and moves the result to the destination.
    std::optional<FileError> join(const QList<DownloadChunk> &chunks);
    // After a failed placement or join: drops the result and tells which chunks were in it.
    QSet<int> abandon();
    // Drops a partly assembled result (cancel, a switch to one connection).
    void discard();

private:
    const TemporaryNames m_names;
    const QString m_destination;
    QThreadPool &m_copyPool;
    QSet<int> m_placed;  // chunks already copied into the result
};
