#include "HeaderSafety.h"

bool isHttpToken(const QString &name)
{
    static const QString separators = QStringLiteral("\"(),/:;<=>?@[\\]{}");
    if (name.isEmpty())
        return false;
    for (QChar c : name) {
        const ushort u = c.unicode();
        if (u <= 0x20 || u >= 0x7f || separators.contains(c))
            return false;
    }
    return true;
}

bool isSafeHeaderValue(const QString &value)
{
    for (QChar c : value)
        if (c == QChar('\r') || c == QChar('\n') || c == QChar('\0'))
            return false;
    return true;
}

HeaderList safeHeaders(const HeaderList &headers)
{
    HeaderList kept;
    for (const auto &header : headers)
        if (isHttpToken(header.first) && isSafeHeaderValue(header.second))
            kept.append(header);
    return kept;
}
