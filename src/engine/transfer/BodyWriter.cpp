// Body writing: the partial file is opened at the bytes kept, and curl's body callback queues
// each piece of the body for the disk thread, which writes it at its offset.
#include "BodyWriter.h"

#include "OwnFiles.h"

#include "TransferErrorMapping.h"
#include "TransferSessionCore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr qint64 kReportIntervalMs = 200;
}  // namespace

qint64 fileSize(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return qint64(info.st_size);
}

qint64 steadyNowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool TransferSessionCore::openFile(TransferJob *job)
{
    const FileIdentity &identity = job->task->m_options.partialIdentity;
    if (identity.isKnown()) {
        job->fd = OwnFiles::openOwn(job->partialPath, O_WRONLY, identity);
    } else {
        QDir().mkpath(QFileInfo(job->partialPath).absolutePath());
        // New files get what any program's new file gets: 0666 less the umask. Never through a link.
        job->fd = OwnFiles::openOwn(job->partialPath, O_WRONLY);
        if (job->fd < 0 && errno == ENOENT)
            job->fd = OwnFiles::createNew(job->partialPath, O_WRONLY);
    }
    bool ready = job->fd >= 0;
    // A file as long as the resource holds other ranges past this one's end.
    const bool holdsOtherRanges = job->task->m_options.writeInPlace && job->task->m_options.requireRange;
    if (ready && !holdsOtherRanges) {
        // Cut only what is past the bytes kept, so that space reserved beyond the end stays.
        struct stat info;
        ready = ::fstat(job->fd, &info) == 0 && (info.st_size == job->keep || ::ftruncate(job->fd, job->keep) == 0) &&
                ::lseek(job->fd, job->keep, SEEK_SET) >= 0;
    }
    if (!ready) {
        const int code = errno;
        closeFile(job);
        finishWithError(job, fileWriteError(code, job->partialPath));
        return false;
    }
    job->task->m_total = job->keep;
    job->writer.fd = job->fd;
    job->writer.window = &job->writeback;
    job->writer.progress = &job->task->m_total;
    return true;
}

void TransferSessionCore::settleWrites(TransferJob *job)
{
    const int error = job->core->bodyWrites.settle(job->writer);
    if (!error)
        return;
    if (!job->writeErrno)
        job->writeErrno = error;
    // Only what reached the file counts: resume data goes on from there.
    job->received = std::max<qint64>(0, job->task->m_total.load() - job->keep);
}

void TransferSessionCore::closeFile(TransferJob *job)
{
    settleWrites(job);
    job->core->writeback.finished(job->fd, job->writeback);
    if (job->fd >= 0)
        ::close(job->fd);
    job->fd = -1;
    job->writer.fd = -1;
}

size_t TransferSessionCore::onBody(char *data, size_t size, size_t count, void *userdata)
{
    auto *job = static_cast<TransferJob *>(userdata);
    const size_t length = size * count;
    if (!job->decided)
        decide(job);
    if (job->discardBody)
        return length;
    if (job->abortError || job->writeErrno || job->writer.error.load())
        return 0;
    if (job->headersOnly) {
        const qint64 room = job->request.bodyLimit - qint64(job->dataBody.size());
        if (room > 0)
            job->dataBody.append(data, qsizetype(std::min<qint64>(room, qint64(length))));
        if (qint64(job->dataBody.size()) < job->request.bodyLimit)
            return length;
        job->stoppedAfterHeaders = true;
        return 0;
    }
    if (!job->core->admitReceived(job, length))
        return CURL_WRITEFUNC_PAUSE;
    TransferTask *task = job->task.get();
    const TransferTaskOptions &options = task->m_options;
    const qint64 offset = options.rangeBase + job->total();
    // A range end lowered while the body came in: what lies past it is another task's.
    size_t wanted = length;
    const qint64 rangeEnd = task->rangeEnd();
    if (rangeEnd >= 0 && qint64(wanted) > rangeEnd - offset + 1)
        wanted = size_t(std::max<qint64>(0, rangeEnd - offset + 1));
    // A file of its own holds the body from its start; one written in place, the whole resource.
    const qint64 fileOffset = options.writeInPlace ? offset : job->total();
    job->received += qint64(wanted);
    // The task's count moves once the bytes are in the file, so it never runs ahead of them.
    const qint64 now = steadyNowMs();
    job->core->bodyWrites.append(job->writer, fileOffset, data, wanted, job->total(), now);
    if (now - job->lastReport >= kReportIntervalMs) {
        job->lastReport = now;
        job->core->addProgress(job->task);
    }
    if (wanted < length) {
        job->reachedRangeEnd = true;
        return 0;  // ends the transfer; it finishes as a success
    }
    return length;
}
