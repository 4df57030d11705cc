/*
 * Converts between a live download and the plain values the store keeps. storedForm flattens a job
 * and its record; restoredRecord builds a record again and, for an unfinished download, accepts
 * byte counts only as far as the partial file bears them out. Whether the stored ranges describe
 * one connection or several decides how those counts are checked.
 */
#include "StoredForm.h"

#include "DownloadJob.h"
#include "FileOperations.h"
#include "PartialFile.h"
#include "model/Checksum.h"

#include <QDir>
#include <QFileInfo>

StoredDownload storedForm(const DownloadJob &job)
{
    const Download &record = *job.record();
    StoredDownload stored;
    stored.id = record.id();
    stored.url = record.url();
    stored.finalUrl = job.resolvedUrl();
    stored.filename = record.filename();
    stored.destination = record.destinationPath();
    // -1 stands for an unknown size; restoredRecord turns it back into a size of 0 with sizeKnown
    // unset.
    stored.size = record.sizeKnown() ? record.filesize() : -1;
    stored.status = record.status();
    stored.errorMessage = record.errorMessage();
    stored.validator = QString::fromLatin1(job.validator());
    stored.addedAt = record.startedAtValue();
    stored.finishedAt = record.completedAtValue();
    stored.cookies = job.cookies();
    stored.headers = job.headers();
    // The name is stored only when it differs from the one derived from the destination;
    // storedPartialPath derives it again when it is empty.
    if (job.partialPath() != partialPathFor(record.destinationPath()))
        stored.partialName = QFileInfo(job.partialPath()).fileName();
    stored.partialDevice = job.partialIdentity().device;
    stored.partialInode = job.partialIdentity().inode;
    stored.awaitingProbe = job.awaitingProbe();
    stored.expectedChecksum = record.expectedChecksum();
    stored.checksumStatedFor = record.checksumStatedFor();
    const QList<DownloadChunk> chunks = record.chunks();
    if (chunks.isEmpty()) {
        stored.chunks.append(StoredChunk{0, 0, -1, std::max<qint64>(0, record.downloadedBytes())});
    } else {
        for (int index = 0; index < chunks.size(); ++index) {
            const DownloadChunk &chunk = chunks[index];
            // The count is held within the chunk: 1200 counted in a chunk of length 1000 is stored
            // as 1000.
            stored.chunks.append(StoredChunk{index, chunk.startByte, chunk.endByte,
                                             std::clamp<qint64>(chunk.downloadedBytes, 0, chunk.length())});
        }
    }
    return stored;
}

// An empty list counts as one connection too. A lone range with a real end does not: it is
// restored as a chunk.
bool isSingleConnection(const StoredDownload &stored)
{
    return stored.chunks.size() <= 1 && (stored.chunks.isEmpty() || stored.chunks.first().end < 0);
}

QString storedPartialPath(const StoredDownload &stored)
{
    // The stored name must be a bare file name; an empty one, or one with a '/', gives way to the
    // derived path.
    if (stored.partialName.isEmpty() || stored.partialName.contains(QLatin1Char('/')))
        return partialPathFor(stored.destination);
    return QFileInfo(stored.destination).absoluteDir().filePath(stored.partialName);
}

FileIdentity storedPartialIdentity(const StoredDownload &stored) { return {stored.partialDevice, stored.partialInode}; }

std::shared_ptr<Download> restoredRecord(const StoredDownload &stored, const QString &partialPath)
{
    // The deleter hands the object to deleteLater(), so it is destroyed from its thread's event
    // loop and not at the moment the last reference goes.
    std::shared_ptr<Download> record(new Download(stored.id, stored.url, stored.filename, std::max<qint64>(0, stored.size)),
                                     [](Download *download) { download->deleteLater(); });
    record->setSizeKnown(stored.size >= 0);
    record->setDestinationPath(stored.destination);
    record->setErrorMessage(stored.errorMessage);
    record->setExpectedChecksum(stored.expectedChecksum);
    record->setChecksumStatedFor(stored.checksumStatedFor);
    if (stored.addedAt.isValid())
        record->setStartedAt(stored.addedAt);
    if (stored.finishedAt.isValid())
        record->setCompletedAt(stored.finishedAt);
    // A completed download returns early: the partial file is not looked at, and the count is set
    // to the full size.
    if (stored.status == DownloadStatus::completed) {
        // A file takes its name only once its sum matched.
        if (const auto sum = parseChecksum(stored.expectedChecksum).checksum)
            record->setVerifiedChecksum(sum->algorithmName());
        record->setDownloadedBytes(record->filesize());
        record->setStatus(DownloadStatus::completed);
        return record;
    }
    // Only the file made for it holds its bytes; anything else at the name holds none.
    qint64 onDisk = 0;
    if (!OwnFiles::ownEntry(partialPath, storedPartialIdentity(stored), &onDisk))
        onDisk = 0;
    // With 8000 durable bytes stored but 6000 on disk, the record goes on from 6000.
    if (isSingleConnection(stored)) {
        // The file holds its bytes from the start on.
        record->setDownloadedBytes(std::min(stored.durableBytes(), onDisk));
    } else {
        // Chunks are written at their offsets of a file of the full length.
        const bool whole = onDisk == stored.size;
        // When the file's length is not exactly the stored size, no chunk keeps its count and they
        // all start again from 0. Completeness is worked out from the count, as the store does not
        // keep it.
        QList<DownloadChunk> chunks;
        for (const StoredChunk &kept : stored.chunks) {
            DownloadChunk chunk;
            chunk.startByte = kept.start;
            chunk.endByte = kept.end;
            chunk.downloadedBytes = whole ? std::clamp<qint64>(kept.durableBytes, 0, chunk.length()) : 0;
            chunk.isComplete = chunk.downloadedBytes == chunk.length();
            chunks.append(chunk);
        }
        record->setChunks(chunks);
        record->setDownloadedBytes(record->chunkBytesTotal());
    }
    // No task runs for a record just restored, so one that was downloading goes back to the queue;
    // other states stay as they were.
    record->setStatus(stored.status == DownloadStatus::downloading ? DownloadStatus::queued : stored.status);
    return record;
}
