// The bridge's request handling on raw bytes: framing as the bytes arrive in pieces, then
// classification. An accepted download always carries an http(s) URL and only sendable headers.
#include "FuzzCheck.h"
#include "bridge/BridgeRequestParser.h"
#include "bridge/BridgeRequestReader.h"
#include "http/HeaderSafety.h"

#include <cstdint>

namespace {
void checkClassified(const BridgeRequest &request)
{
    if (request.kind != BridgeRequest::Kind::Download)
        return;
    const QString scheme = request.url.scheme();
    FUZZ_CHECK(request.url.isValid());
    FUZZ_CHECK(scheme == QLatin1String("http") || scheme == QLatin1String("https"));
    FUZZ_CHECK(isSafeHeaderValue(request.cookies));
    for (const auto &[name, value] : request.headers) {
        FUZZ_CHECK(isHttpToken(name));
        FUZZ_CHECK(isSafeHeaderValue(value));
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte sets the size of the pieces the rest arrives in.
    const size_t piece = 1 + data[0] % 64 * (data[0] & 0x80 ? 97 : 1);
    const QByteArray raw(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    BridgeRequestReader reader;
    BridgeRequestReader::State state = BridgeRequestReader::State::Incomplete;
    for (qsizetype at = 0; at < raw.size() && state == BridgeRequestReader::State::Incomplete; at += qsizetype(piece))
        state = reader.append(QByteArrayView(raw).sliced(at, std::min<qsizetype>(qsizetype(piece), raw.size() - at)));
    FUZZ_CHECK(reader.request().size() <= raw.size());
    if (state == BridgeRequestReader::State::Complete) {
        FUZZ_CHECK(reader.request().size() <= BridgeRequestReader::kMaxRequestBytes);
        FUZZ_CHECK(raw.startsWith(reader.request()));
        checkClassified(parseBridgeRequest(reader.request(), 8765));
    }
    // Classification alone, on whatever arrived (a request cut short by the deadline).
    checkClassified(parseBridgeRequest(raw, 8765));
    return 0;
}
