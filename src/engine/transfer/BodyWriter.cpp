// Body writing: the partial file is opened at the bytes kept, and curl's body callback writes
// straight into it on the I/O thread.
#include "BodyWriter.h"

#include "TransferErrorMapping.h"
#include "TransferSessionCore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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
    QDir().mkpath(QFileInfo(job->partialPath).absolutePath());
    const QByteArray path = QFile::encodeName(job->partialPath);
    job->fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (job->fd < 0 || ::ftruncate(job->fd, job->keep) != 0 || ::lseek(job->fd, job->keep, SEEK_SET) < 0) {
        const int code = errno;
        closeFile(job);
        finishWithError(job, fileWriteError(code, job->partialPath));
        return false;
    }
    job->task->m_total = job->keep;
    return true;
}

void TransferSessionCore::closeFile(TransferJob *job)
{
    if (job->fd >= 0)
        ::close(job->fd);
    job->fd = -1;
}

size_t TransferSessionCore::onBody(char *data, size_t size, size_t count, void *userdata)
{
    auto *job = static_cast<TransferJob *>(userdata);
    const size_t length = size * count;
    if (!job->decided)
        decide(job);
    if (job->discardBody)
        return length;
    if (job->abortError || job->writeErrno)
        return 0;
    if (job->headersOnly) {
        job->stoppedAfterHeaders = true;
        return 0;
    }
    if (!job->core->admitReceived(job, length))
        return CURL_WRITEFUNC_PAUSE;
    size_t done = 0;
    while (done < length) {
        const ssize_t written = ::write(job->fd, data + done, length - done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            job->writeErrno = errno;
            return 0;
        }
        done += size_t(written);
    }
    job->received += qint64(length);
    TransferTask *task = job->task.get();
    task->m_total = job->total();
    const qint64 now = steadyNowMs();
    if (now - job->lastReport >= kReportIntervalMs && !task->m_reportPending.exchange(true)) {
        job->lastReport = now;
        job->core->postWriteReport(job->task, true);
    }
    return length;
}
