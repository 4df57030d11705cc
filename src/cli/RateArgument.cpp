/*
 * Turns a rate such as "1.5M" into whole bytes: the suffix is cut off, the rest read as a number
 * and multiplied, here 1.5 * 1048576 = 1572864.
 */
#include "RateArgument.h"

#include <cmath>

std::optional<qint64> parseRateArgument(const QString &text)
{
    QString number = text.trimmed();
    double unit = 1;
    if (!number.isEmpty()) {
        switch (number.back().toLower().unicode()) {
        case 'k':
            unit = 1024;
            break;
        case 'm':
            unit = 1024.0 * 1024;
            break;
        case 'g':
            unit = 1024.0 * 1024 * 1024;
            break;
        default:
            break;
        }
        if (unit != 1)
            number.chop(1);
    }
    bool ok = false;
    const double value = number.toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < 0 || number.startsWith(u'+'))
        return std::nullopt;
    const double bytes = value * unit;
    if (bytes > 9e15)
        return std::nullopt;
    return qint64(std::llround(bytes));
}
