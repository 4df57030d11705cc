// One version of the file or none: an answer of another version than the bytes in the partial
// file (a whole body to If-Range, or another ETag, Last-Modified or total) stops every
// connection of the download, and it starts over from zero on all of them, never writing a
// byte of the new version beside the old ones.
#include "DownloadJob.h"

#include "PartialFile.h"
#include "transfer/ContentRange.h"
#include "transfer/TransferTask.h"

#include <algorithm>

namespace {
// A server naming another version again and again (some give every answer a tag of its own)
// goes on over one connection without ranges, which cannot mix versions; past the most, it fails.
constexpr int kRestartsOnAllConnections = 2;
constexpr int kMostVersionRestarts = 5;
}  // namespace

qint64 DownloadJob::firstMissingByte() const
{
    QList<DownloadChunk> chunks = m_scheduler.chunks();
    if (chunks.isEmpty())
        return std::max<qint64>(0, m_record->downloadedBytes());
    std::sort(chunks.begin(), chunks.end(),
              [](const DownloadChunk &a, const DownloadChunk &b) { return a.startByte < b.startByte; });
    qint64 next = 0;
    for (const DownloadChunk &chunk : chunks) {
        if (chunk.startByte > next)
            break;
        const qint64 held = chunk.isComplete ? chunk.length() : std::clamp<qint64>(chunk.downloadedBytes, 0, chunk.length());
        next = std::max(next, chunk.startByte + held);
        if (held < chunk.length())
            break;
    }
    return next;
}

void DownloadJob::startOver(const TransferTask &task)
{
    Download *download = m_record.get();
    // Every connection stops first: none writes another byte into the partial file.
    dropPendingRetries();
    stopChunkTasks(true);
    if (const auto single = std::exchange(m_singleTask, nullptr))
        single->cancel(true);
    m_singleRetry = {};
    m_resumeData.clear();
    if (++m_versionRestarts > kMostVersionRestarts) {
        const QString message = QStringLiteral("The file keeps changing on the server");
        report({.kind = EngineEvent::taskFailed, .message = message});
        m_scheduler.setPlan({});
        download->setChunks({});
        download->setDownloadedBytes(0);
        recordChange(JobChange::plan);
        fail(message);
        return;
    }
    report({.kind = EngineEvent::changedOnServer, .name = download->filename()});

    // The answer names the new version and, in its total or its length, how long it is.
    QByteArray validator;
    qint64 length = -1;
    if (const auto response = task.response()) {
        validator = response->validator();
        const auto range = parseContentRange(response->value("Content-Range"));
        if (range && range->total)
            length = *range->total;
        else if (response->statusCode == 200)
            length = response->expectedContentLength();
    }
    // The record forgets the old bytes before it names the new version, so that what is kept of
    // it never pairs old ranges with the new validator.
    download->setDownloadedBytes(0);
    m_scheduler.setPlan({});
    download->setChunks({});
    recordChange(JobChange::plan);
    m_sizeGuessed = length < 0;
    download->setSizeKnown(length >= 0);
    if (length >= 0)
        download->setFilesize(length);
    recordChange(JobChange::size);
    holdVersion(validator);
    postFileStep(FileStep::Kind::removal, [names = m_names, partial = m_partialPath,
                                           identity = m_partialIdentity]() -> MainThreadStep {
        names.removeAll();
        removePartialFiles(partial, identity);
        return [](DownloadJob &job) {
            const Download *record = job.m_record.get();
            if (record->status() != DownloadStatus::downloading)
                return;
            if (job.m_versionRestarts > kRestartsOnAllConnections)
                job.startSingle();
            else
                job.start(job.currentSettings().maxConnections);
        };
    });
}
