/*
 * Writes and reads the text that ties a transfer task to its download. parse takes apart what
 * single and chunk put together, and leaves a field empty when its piece cannot be read.
 */
#include "TaskTag.h"

#include <QStringList>

namespace {
std::optional<qint64> parseDecimal(const QString &text)
{
    // An optional sign, then digits only, within 64 bits.
    qsizetype start = (text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-'))) ? 1 : 0;
    // Empty text or a sign alone is no number.
    if (text.size() <= start)
        return std::nullopt;
    for (qsizetype i = start; i < text.size(); ++i)
        if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9'))
            return std::nullopt;
    // The digits may still exceed 64 bits: 9223372036854775808 fails here and gives no value.
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}
}  // namespace

TaskTag TaskTag::parse(const QString &tag)
{
    TaskTag result;
    const QStringList pieces = tag.split(QLatin1Char('|'));
    const QUuid id = QUuid::fromString(pieces.value(0));
    // Only the canonical 36-character form counts.
    if (!id.isNull() && pieces.value(0).size() == 36)
        result.downloadId = id;
    // A second piece that is no number leaves chunkIndex empty.
    if (pieces.size() > 1)
        result.chunkIndex = parseDecimal(pieces[1]);
    return result;
}

QString TaskTag::single(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

QString TaskTag::chunk(const QUuid &id, int index) { return single(id) + QLatin1Char('|') + QString::number(index); }
