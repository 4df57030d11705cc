#include "FileVerification.h"

#include "FileDigest.h"
#include "Log.h"
#include "PartialFile.h"
#include "model/Checksum.h"
#include "model/Download.h"

#include <QMetaObject>

namespace {
// A change of the record, made on its own thread; queued calls to one object run in order.
template <typename Change>
void tell(const std::shared_ptr<Download> &record, Change change)
{
    QMetaObject::invokeMethod(record.get(), [record, change] { change(*record); }, Qt::QueuedConnection);
}
}  // namespace

FileCheck FileCheck::of(const std::shared_ptr<Download> &record, const QByteArray &bytesVersion)
{
    const std::optional<QString> statedFor = record->checksumStatedFor();
    return {record->expectedChecksum(), statedFor && statedFor->toLatin1() != bytesVersion, record->filename(), record};
}

Placement verifyAndPublish(const QString &from, const QString &to, const FileIdentity &identity, const FileCheck &check)
{
    const std::shared_ptr<Download> &record = check.record;
    const std::optional<Checksum> expected = parseChecksum(check.expectedChecksum).checksum;
    if (expected && check.statedForAnotherVersion)
        Log::line(QStringLiteral("⚠️ The server's %1 is of an earlier version of %2; it is not verified")
                      .arg(expected->algorithmName(), check.filename));
    if (expected && !check.statedForAnotherVersion) {
        Log::line(QStringLiteral("🔎 Verifying %1 of %2").arg(expected->algorithmName(), check.filename));
        const FileDigest found = digestOfFile(from, expected->algorithm, identity, [&record](qint64 read, qint64 length) {
            const double part = length > 0 ? double(read) / double(length) : 1.0;
            tell(record, [part](Download &download) { download.setVerifyProgress(part); });
        });
        tell(record, [](Download &download) { download.setVerifyProgress(-1); });
        if (found.error)
            return {found.error, std::nullopt};
        if (found.digest != expected->digest) {
            const QString message = QStringLiteral("Checksum mismatch (%1): expected %2, got %3")
                                        .arg(expected->algorithmName(), expected->hex(),
                                             QString::fromLatin1(found.digest.toHex()));
            Log::line(QStringLiteral("❌ %1: %2").arg(message, check.filename));
            // Its bytes are not the file's: none of them is kept for another try.
            OwnFiles::removeOwn(from, identity);
            return {std::nullopt, message};
        }
        Log::line(QStringLiteral("✅ %1 verified: %2").arg(expected->algorithmName(), check.filename));
        tell(record, [name = expected->algorithmName()](Download &download) { download.setVerifiedChecksum(name); });
    }
    return {publishFile(from, to, identity), std::nullopt};
}
