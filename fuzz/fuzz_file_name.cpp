// File-name derivation from a Content-Disposition value and from a URL: whatever the server
// sends, the name used is one safe path component.
#include "FuzzCheck.h"
#include "engine/FileNaming.h"

#include <cstdint>

namespace {
void checkSafe(const QString &name)
{
    FUZZ_CHECK(!name.isEmpty());
    FUZZ_CHECK(name != QLatin1String(".") && name != QLatin1String(".."));
    FUZZ_CHECK(!name.contains(QLatin1Char('/')));
    FUZZ_CHECK(!name.startsWith(QLatin1Char('.')));  // never a hidden file
    FUZZ_CHECK(name.toUtf8().size() <= 255);
    for (const QChar c : name)
        FUZZ_CHECK(c.unicode() >= 0x20 && c.unicode() != 0x7f);
    // Making a safe name safe again changes nothing.
    FUZZ_CHECK(sanitizedFilename(name) == name);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Up to the first newline: a Content-Disposition value; after it: a URL.
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype split = input.indexOf('\n');
    const QByteArray disposition = split < 0 ? input : input.left(split);
    const QByteArray address = split < 0 ? input : input.mid(split + 1);

    if (const std::optional<QString> named = filenameFromContentDisposition(disposition))
        checkSafe(sanitizedFilename(*named));
    checkSafe(sanitizedFilename(lastPathComponent(QUrl(QString::fromUtf8(address)))));
    checkSafe(sanitizedFilename(lastPathComponent(QUrl::fromEncoded(address))));
    checkSafe(sanitizedFilename(QString::fromUtf8(input)));
    return 0;
}
