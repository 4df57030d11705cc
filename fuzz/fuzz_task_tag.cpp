// The task-tag parser: any text is read without harm, and what it reads as a download's
// chunk prints back to a tag that reads the same.
#include "FuzzCheck.h"
#include "engine/TaskTag.h"

#include <climits>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const TaskTag tag = TaskTag::parse(text);
    if (!tag.downloadId)
        return 0;
    // Only the plain hyphenated form names a download.
    FUZZ_CHECK(text.section(QLatin1Char('|'), 0, 0).compare(tag.downloadId->toString(QUuid::WithoutBraces), Qt::CaseInsensitive) == 0);
    if (!tag.chunkIndex) {
        const TaskTag again = TaskTag::parse(TaskTag::single(*tag.downloadId));
        FUZZ_CHECK(again.downloadId == tag.downloadId && !again.chunkIndex);
    } else if (*tag.chunkIndex >= INT_MIN && *tag.chunkIndex <= INT_MAX) {
        const TaskTag again = TaskTag::parse(TaskTag::chunk(*tag.downloadId, int(*tag.chunkIndex)));
        FUZZ_CHECK(again.downloadId == tag.downloadId && again.chunkIndex == tag.chunkIndex);
    }
    return 0;
}
