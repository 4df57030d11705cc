// The resume data block of a stopped task: its request without the range, where its partial
// body is, how much of it there is and the validator it was answered with.
#include "BodyWriter.h"
#include "ResumeData.h"
#include "TransferSessionCore.h"

#include <algorithm>

QByteArray TransferSessionCore::makeResumeData(TransferJob *job)
{
    const TransferTaskOptions &options = job->task->m_options;
    if (options.requireRange || job->total() <= 0)
        return {};
    ResumeData data;
    data.request = job->task->m_request;
    data.request.removeHeader(QStringLiteral("Range"));
    data.request.removeHeader(QStringLiteral("If-Range"));
    data.partialPath = job->partialPath;
    data.offset = job->total();
    if (job->accepted) {
        const QByteArray etag = job->accepted->value("ETag");
        if (!etag.isEmpty() && !etag.startsWith("W/"))
            data.etag = etag;
        data.lastModified = job->accepted->value("Last-Modified");
    } else {
        data.etag = options.ifRange;
    }
    return data.encode();
}

QByteArray TransferSessionCore::resumeDataOfUnstartedTask(const TransferTask &task)
{
    ResumeData data;
    data.request = task.m_request;
    data.partialPath = task.m_options.partialPath;
    data.offset = std::max<qint64>(0, std::min(task.m_options.keepBytes, fileSize(data.partialPath)));
    return data.offset > 0 ? data.encode() : QByteArray();
}
