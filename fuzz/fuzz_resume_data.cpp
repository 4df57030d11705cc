// The resume-data decoder: a block is either refused, or names a GET of an http(s) URL whose
// partial body lies inside the session's own folder and whose headers can go on the wire.
#include "FuzzCheck.h"
#include "http/HeaderSafety.h"
#include "engine/transfer/ResumeData.h"

#include <QDir>
#include <QFileInfo>
#include <cstdint>

namespace {
const QString kDirectory = QStringLiteral("/var/tmp/kestrify-fuzz/tmp");

void checkDecoded(const ResumeData &data)
{
    const QString scheme = data.request.url.scheme();
    FUZZ_CHECK(scheme == QLatin1String("http") || scheme == QLatin1String("https"));
    FUZZ_CHECK(data.request.method == "GET");
    FUZZ_CHECK(data.offset >= 0);
    FUZZ_CHECK(QDir::cleanPath(QFileInfo(data.partialPath).absolutePath()) == kDirectory);
    for (const auto &[name, value] : data.request.headers) {
        FUZZ_CHECK(isHttpToken(name));
        FUZZ_CHECK(isSafeHeaderValue(value));
    }
    FUZZ_CHECK(isSafeHeaderValue(QString::fromLatin1(data.etag)));
    FUZZ_CHECK(isSafeHeaderValue(QString::fromLatin1(data.lastModified)));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray block(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<ResumeData> decoded = ResumeData::decode(block, kDirectory);
    if (!decoded)
        return 0;
    checkDecoded(*decoded);
    // What it encodes decodes to the same.
    const std::optional<ResumeData> again = ResumeData::decode(decoded->encode(), kDirectory);
    FUZZ_CHECK(again);
    // The same address goes on the wire (the fragment never does).
    auto wire = [](const QUrl &url) { return url.adjusted(QUrl::RemoveFragment).toString(QUrl::FullyEncoded); };
    FUZZ_CHECK(wire(again->request.url) == wire(decoded->request.url));
    FUZZ_CHECK(again->partialPath == decoded->partialPath && again->offset == decoded->offset);
    FUZZ_CHECK(again->request.headers == decoded->request.headers);
    FUZZ_CHECK(again->etag == decoded->etag && again->lastModified == decoded->lastModified);
    return 0;
}
