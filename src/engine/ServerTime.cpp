#include "ServerTime.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

namespace {
// The index of a three-letter name in `names` (any case), else -1.
int nameIndex(const char *text, const char *const *names, int count)
{
    for (int i = 0; i < count; ++i)
        if (qstrnicmp(text, names[i], 3) == 0)
            return i;
    return -1;
}

// Two or four digits at `text`; -1 when one is no digit.
int digits(const char *text, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}
}  // namespace

QDateTime parseHttpDate(const QByteArray &value)
{
    // "Wed, 21 Oct 2015 07:28:00 GMT", read field by field: fast, and in UTC from the start (a
    // local time would fall into a daylight-saving gap).
    static const char *const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QByteArray text = value.trimmed();
    const char *c = text.constData();
    if (text.size() != 29 || c[3] != ',' || c[4] != ' ' || c[7] != ' ' || c[11] != ' ' || c[16] != ' ' ||
        c[19] != ':' || c[22] != ':' || c[25] != ' ' || qstrncmp(c + 26, "GMT", 3) != 0 || nameIndex(c, kDays, 7) < 0)
        return {};
    const int month = nameIndex(c + 8, kMonths, 12) + 1;
    const QDate date(digits(c + 12, 4), month, digits(c + 5, 2));
    const QTime time(digits(c + 17, 2), digits(c + 20, 2), digits(c + 23, 2));
    if (month < 1 || !date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, Qt::UTC);
}

bool setModificationTime(const QString &path, const QDateTime &when)
{
    if (!when.isValid())
        return false;
    const qint64 ms = when.toMSecsSinceEpoch();
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // the access time stays
    times[1].tv_sec = time_t(ms / 1000);
    times[1].tv_nsec = long(ms % 1000) * 1000000;
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}
