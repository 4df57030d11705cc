// The digest of a whole file, read as fast as the page cache gives it: large reads, the kernel
// told that the file is read once from start to end, and libcrypto's digests (which use the
// processor's SHA instructions where it has them). Used on the engine's file thread and by the
// verification bench; nothing here keeps state.
#pragma once

#include "FileOperations.h"
#include "model/Checksum.h"
#include "transfer/OwnFiles.h"

#include <QByteArray>
#include <functional>
#include <optional>

// Called now and then while a file is read: bytes read so far and the file's length.
using DigestProgress = std::function<void(qint64 read, qint64 length)>;

struct FileDigest {
    QByteArray digest;                // the raw bytes, when the whole file was read
    std::optional<FileError> error;   // why it could not be read
};

// Reads the file at `path`, only when it is ours (and, where known, the very file `identity`
// names), and computes its `algorithm` digest.
FileDigest digestOfFile(const QString &path, ChecksumAlgorithm algorithm, const FileIdentity &identity = {},
                        const DigestProgress &progress = {});
