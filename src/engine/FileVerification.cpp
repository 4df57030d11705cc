/*
 * Compares a finished file's digest with the expected sum and publishes the file under its final
 * name if they agree, or if there is no sum to apply. A read error or a mismatch returns before
 * publishFile(), so the final name stays untouched. Progress and the verified algorithm reach the
 * record as queued calls, while events are reported directly from the calling thread.
 */
#include "FileVerification.h"

#include "FileDigest.h"
#include "PartialFile.h"
#include "model/Checksum.h"
#include "model/Download.h"

#include <QMetaObject>

namespace {
// A change of the record, made on its own thread; queued calls to one object run in order.
template <typename Change>
void tell(const std::shared_ptr<Download> &record, Change change)
{
    // The queued call owns a reference to the record, so the record outlives the file step if need
    // be.
    QMetaObject::invokeMethod(record.get(), [record, change] { change(*record); }, Qt::QueuedConnection);
}
}  // namespace

FileCheck FileCheck::of(const std::shared_ptr<Download> &record, const QByteArray &bytesVersion, DownloadEvents events)
{
    const std::optional<QString> statedFor = record->checksumStatedFor();
    // A sum with no stated version is taken to apply; only a stated version that differs from the
    // bytes' own sets the flag.
    return {record->expectedChecksum(), statedFor && statedFor->toLatin1() != bytesVersion, record->filename(), record,
            events};
}

Placement verifyAndPublish(const QString &from, const QString &to, const FileIdentity &identity, const FileCheck &check)
{
    const std::shared_ptr<Download> &record = check.record;
    const std::optional<Checksum> expected = parseChecksum(check.expectedChecksum).checksum;
    // The sum is reported and then passed over: the file is still published, without a digest
    // being computed.
    if (expected && check.statedForAnotherVersion)
        check.events.report(
            {.kind = EngineEvent::checksumOfAnotherVersion, .name = check.filename, .other = expected->algorithmName()});
    if (expected && !check.statedForAnotherVersion) {
        check.events.report({.kind = EngineEvent::verifying, .name = check.filename, .other = expected->algorithmName()});
        const FileDigest found = digestOfFile(from, expected->algorithm, identity, [&record](qint64 read, qint64 length) {
            // An empty file has no length to divide by and counts as fully read.
            const double part = length > 0 ? double(read) / double(length) : 1.0;
            tell(record, [part](Download &download) { download.setVerifyProgress(part); });
        });
        // Sent before the result is looked at, so the progress is reset after an error or a
        // mismatch too.
        tell(record, [](Download &download) { download.setVerifyProgress(-1); });
        if (found.error)
            return {found.error, std::nullopt};
        if (found.digest != expected->digest) {
            const QString message = QStringLiteral("Checksum mismatch (%1): expected %2, got %3")
                                        .arg(expected->algorithmName(), expected->hex(),
                                             QString::fromLatin1(found.digest.toHex()));
            check.events.report({.kind = EngineEvent::checksumMismatch, .name = check.filename, .message = message});
            // Its bytes are not the file's: none of them is kept for another try.
            OwnFiles::removeOwn(from, identity);
            return {std::nullopt, message};
        }
        check.events.report(
            {.kind = EngineEvent::checksumVerified, .name = check.filename, .other = expected->algorithmName()});
        tell(record, [name = expected->algorithmName()](Download &download) { download.setVerifiedChecksum(name); });
    }
    return {publishFile(from, to, identity), std::nullopt};
}
