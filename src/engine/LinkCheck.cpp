/*
 * Decides whether a new link serves the same file that a partly fetched download holds.
 * checkNewLink probes the link and passes the answer to compareWithNewLink, which compares size
 * and validator first, then fetches the samples one after another and compares them with the
 * partial file's bytes. One CheckState, shared by the request callbacks, carries the input, the
 * position and the result. The first mismatch or failure ends the check; sameFile becomes true
 * only after every sample has matched.
 */
#include "LinkCheck.h"

#include "RequestDefaults.h"
#include "model/ByteCountFormat.h"
#include "model/Download.h"
#include "transfer/ContentRange.h"
#include "transfer/TransferSession.h"

#include <QPointer>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {
// Starts the messages for a proven difference; notCheckable starts those for a check that could
// not be concluded. Both end with sameFile false.
const QString kDifferentFile = QStringLiteral("The new link serves a different file: ");

QString notCheckable(const QString &why) { return QStringLiteral("The new link could not be checked: ") + why; }

// The bytes of the partial file at `sample`; empty when they cannot all be read.
QByteArray bytesOnDisk(const LinkCheckInput &input, const LinkSample &sample)
{
    const int fd = OwnFiles::openOwn(input.partialPath, O_RDONLY, input.partialIdentity);
    if (fd < 0)
        return {};
    // Left uninitialized because the buffer is returned only when it was filled completely.
    QByteArray bytes(qsizetype(sample.length), Qt::Uninitialized);
    qint64 read = 0;
    // pread may return fewer bytes than asked for, so reading goes on from where it stopped; zero
    // (end of file) or an error ends the loop.
    while (read < sample.length) {
        const ssize_t got = ::pread(fd, bytes.data() + read, size_t(sample.length - read), off_t(sample.offset + read));
        if (got <= 0)
            break;
        read += got;
    }
    ::close(fd);
    // A short read becomes empty, so the caller reports an unreadable file instead of a different
    // one.
    return read == sample.length ? bytes : QByteArray();
}

struct CheckState {
    LinkCheckInput input;
    LinkCheckResult result;
    std::function<void(LinkCheckResult)> done;
    int next = 0;  // the sample to fetch
};

// Callers return right after this, so `done` is not called a second time for one check.
void finish(const std::shared_ptr<CheckState> &state, bool same, const QString &message)
{
    state->result.sameFile = same;
    state->result.message = message;
    state->done(state->result);
}

void fetchNextSample(TransferSession &session, QObject *context, const std::shared_ptr<CheckState> &state)
{
    // Running past the last sample means that all of them matched: the only way to a positive
    // result.
    if (state->next >= state->input.samples.size()) {
        finish(state, true, {});
        return;
    }
    const LinkSample sample = state->input.samples[state->next];
    // Asks the address where the probe's redirects ended, so the samples come from the place whose
    // size and validator were compared.
    TransferRequest request(state->result.probe.finalUrl.isValid() ? state->result.probe.finalUrl : state->input.url, 30);
    request.proxy = state->input.proxy;
    request.bodyLimit = sample.length;
    request.setHeader(QStringLiteral("User-Agent"), QLatin1String(kBrowserIdentification));
    // Both ends of a Range are inclusive, hence the minus one: offset 0 and length 65536 ask for
    // bytes=0-65535.
    request.setHeader(QStringLiteral("Range"),
                      QStringLiteral("bytes=%1-%2").arg(sample.offset).arg(sample.offset + sample.length - 1));
    if (!state->input.cookies.isEmpty())
        request.setHeader(QStringLiteral("Cookie"), state->input.cookies);
    for (const auto &[name, value] : state->input.headers)
        request.setHeader(name, value);
    TransferSession *sessionPointer = &session;
    QPointer<QObject> guard(context);
    session.dataRequest(request, context, [sessionPointer, guard, state, sample](const std::optional<TransferResponse> &response,
                                                                                   const std::optional<TransferError> &error) {
        if (!response) {
            finish(state, false, notCheckable(error ? error->localizedDescription : QString()));
            return;
        }
        const auto range = parseContentRange(response->value("Content-Range"));
        // Both ends must be the ones asked for; a 206 for a shifted or shortened range would put
        // other bytes beside the sample.
        const bool exact = response->statusCode == 206 && range && range->first && *range->first == sample.offset &&
                           range->last && *range->last == sample.offset + sample.length - 1;
        // The start of a whole answer is the start of the file too.
        const bool wholeFromStart = response->statusCode == 200 && sample.offset == 0;
        // A 200 for a later offset is refused because its body begins at byte 0 of the file, not
        // at the sample.
        if ((!exact && !wholeFromStart) || response->body.size() < sample.length) {
            finish(state, false, notCheckable(QStringLiteral("it did not answer the range asked for")));
            return;
        }
        const QByteArray expected = bytesOnDisk(state->input, sample);
        if (expected.isEmpty()) {
            finish(state, false, notCheckable(QStringLiteral("the partial file cannot be read")));
            return;
        }
        // A whole answer can hold more than the sample, so only its first sample.length bytes
        // count.
        if (response->body.left(sample.length) != expected) {
            finish(state, false, kDifferentFile + (sample.offset == 0 ? QStringLiteral("different bytes at its start")
                                                                       : QStringLiteral("different bytes at ") + formatByteCount(sample.offset)));
            return;
        }
        // Advanced only after a match. The next request needs a living context, so the chain stops
        // here once that is gone.
        ++state->next;
        if (guard)
            fetchNextSample(*sessionPointer, guard.data(), state);
    });
}
}  // namespace

QList<LinkSample> samplesOnDisk(const Download &record)
{
    // Runs of counted bytes: (start, length).
    QList<QPair<qint64, qint64>> runs;
    const QList<DownloadChunk> chunks = record.chunks();
    // Without chunks the downloaded bytes form one run from the start of the file.
    if (chunks.isEmpty()) {
        if (record.downloadedBytes() > 0)
            runs.append({0, record.downloadedBytes()});
    } else {
        for (const DownloadChunk &chunk : chunks)
            if (chunk.downloadedBytes > 0)
                runs.append({chunk.startByte, chunk.downloadedBytes});
    }
    QList<LinkSample> samples;
    for (const auto &[start, length] : runs) {
        if (start == 0) {
            samples.append({0, std::min(length, kLinkSampleBytes)});
            break;
        }
    }
    // The end of the longest run, where it does not overlap the first sample.
    const QPair<qint64, qint64> *longest = nullptr;
    // The strict comparison keeps the earlier of two equally long runs.
    for (const auto &run : runs)
        if (!longest || run.second > longest->second)
            longest = &run;
    if (longest) {
        const qint64 end = longest->first + longest->second;
        // The second sample may not begin inside the first. With one run of 100000 bytes from 0,
        // the first sample is {0, 65536}, the floor is 65536 and end - kLinkSampleBytes is 34464,
        // so the second is {65536, 34464}. A run of 50000 bytes is covered by the first sample and
        // adds no second.
        const qint64 floor = samples.isEmpty() ? longest->first : std::max(longest->first, samples.first().length);
        const qint64 start = std::max(floor, end - kLinkSampleBytes);
        if (end > start)
            samples.append({start, end - start});
    }
    return samples;
}

QString differenceInAnswer(qint64 size, bool sizeKnown, const QByteArray &validator, const ProbeResult &probe)
{
    // A known size must be met by a known one: when the probe's sizeKnown is false, its size is
    // only the assumed kAssumedSize and must not be compared or shown.
    if (sizeKnown && (!probe.sizeKnown || probe.size != size)) {
        if (!probe.sizeKnown)
            return kDifferentFile + QStringLiteral("its size is not told");
        return kDifferentFile + QStringLiteral("size %1 instead of %2").arg(formatByteCount(probe.size), formatByteCount(size));
    }
    // Validators count only when both sides have one; a missing one proves nothing and leaves the
    // decision to the samples.
    if (!validator.isEmpty() && !probe.validator.isEmpty() && validator != probe.validator)
        return kDifferentFile + QStringLiteral("another version of it");
    return {};
}

void compareWithNewLink(TransferSession &session, QObject *context, const LinkCheckInput &input,
                        const ProbeResult &probe, std::function<void(LinkCheckResult)> done)
{
    auto state = std::make_shared<CheckState>();
    state->input = input;
    state->done = std::move(done);
    state->result.probe = probe;
    // The probe leaves finalUrl empty when nothing answered and also when its last answer had an
    // error status.
    if (!probe.finalUrl.isValid()) {
        finish(state, false, notCheckable(QStringLiteral("it did not answer")));
        return;
    }
    const QString difference = differenceInAnswer(input.size, input.sizeKnown, input.validator, probe);
    if (!difference.isEmpty()) {
        finish(state, false, difference);
        return;
    }
    // Equal size and version alone are not enough; without bytes to compare the link is not
    // accepted.
    if (input.samples.isEmpty()) {
        finish(state, false, notCheckable(QStringLiteral("no bytes of the file are here to compare")));
        return;
    }
    fetchNextSample(session, context, state);
}

void checkNewLink(TransferSession &session, QObject *context, const LinkCheckInput &input,
                  std::function<void(LinkCheckResult)> done)
{
    TransferSession *sessionPointer = &session;
    QPointer<QObject> guard(context);
    // The input is copied into the callback because the caller's reference need not outlive this
    // call.
    probeMetadata(session, context, input.url, input.cookies, input.headers, input.events,
                  [sessionPointer, guard, input, done = std::move(done)](ProbeResult probe) {
                      if (guard)
                          compareWithNewLink(*sessionPointer, guard.data(), input, probe, done);
                  },
                  input.proxy);
}
