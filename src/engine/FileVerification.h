// The last file step of a download: the finished file is checked against the sum it must have
// (when one was given or stated by the server) and only then moved into its final name. A file
// with another sum is removed and never takes the name.
//
// Threads: `FileCheck` is taken from the record on the main thread; verifyAndPublish() runs on the
// engine's file thread (DownloadJob::postFileStep) and never reads the record. What it tells the
// record (the part read, the algorithm verified) is handed to the record's own thread, in order,
// ahead of the step's result.
#pragma once

#include "EngineEvents.h"
#include "FileOperations.h"
#include "transfer/OwnFiles.h"

#include <QString>
#include <memory>
#include <optional>

class Download;

struct Placement {
    std::optional<FileError> error;   // the file could not be read or moved
    std::optional<QString> mismatch;  // "Checksum mismatch (SHA-256): expected …, got …"
    bool placed() const { return !error && !mismatch; }
};

// What the file step needs of the record: the sum it must have and the name for log lines.
struct FileCheck {
    QString expectedChecksum;  // as the record keeps it; empty: nothing to verify
    // A sum the server stated for another version than the file's bytes are of says nothing of them.
    bool statedForAnotherVersion = false;
    QString filename;
    std::shared_ptr<Download> record;  // told the progress, on its own thread
    DownloadEvents events;              // where the verification's events go

    // `bytesVersion`: the validator of the version the finished file's bytes are of.
    static FileCheck of(const std::shared_ptr<Download> &record, const QByteArray &bytesVersion, DownloadEvents events);
};

// Verifies `from` against the expected sum, if there is one, then publishes it at `to`.
Placement verifyAndPublish(const QString &from, const QString &to, const FileIdentity &identity, const FileCheck &check);
