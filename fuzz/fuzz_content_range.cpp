// The Content-Range and Range parsers: what they accept is a well-ordered range inside its total.
#include "FuzzCheck.h"
#include "engine/transfer/ContentRange.h"

#include <cstdint>

// Gives the same raw bytes to both parsers in turn and checks what each accepts; a refusal passes
// unchecked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray value(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const std::optional<ContentRange> range = parseContentRange(value)) {
        FUZZ_CHECK(bool(range->first) == bool(range->last));
        FUZZ_CHECK(range->first || range->total);
        if (range->first) {
            FUZZ_CHECK(*range->first >= 0 && *range->first <= *range->last);
            if (range->total)
                FUZZ_CHECK(*range->last < *range->total);
        }
    }
    if (const std::optional<ByteRangeSpec> rangeSpec = parseRangeHeader(value)) {
        FUZZ_CHECK(rangeSpec->first >= 0);
        if (rangeSpec->last)
            FUZZ_CHECK(*rangeSpec->last >= rangeSpec->first);
    }
    return 0;
}
