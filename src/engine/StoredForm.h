// A job as the store keeps it, and a record made from what the store kept. A download on one
// connection is kept as one range with no end (-1): the bytes from the start of the file.
#pragma once

#include "model/Download.h"
#include "store/StoredDownload.h"
#include "transfer/OwnFiles.h"

#include <memory>

class DownloadJob;

// The job's record with each range's counted bytes as its durable bytes (an upper bound: the
// caller lowers them to what was synced).
StoredDownload storedForm(const DownloadJob &job);

// The partial file a kept download writes, and which file that is (unknown in older lists).
QString storedPartialPath(const StoredDownload &stored);
FileIdentity storedPartialIdentity(const StoredDownload &stored);

// A record of a kept download, its counts lowered to what the partial file can hold.
std::shared_ptr<Download> restoredRecord(const StoredDownload &stored, const QString &partialPath);

// True when a kept download runs on one connection.
bool isSingleConnection(const StoredDownload &stored);
