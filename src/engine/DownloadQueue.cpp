/*
 * Works out whether a weekly schedule is open at a given local time, and which downloads start,
 * are held back or stay queued. The caller turns the schedule into a yes or no first and passes
 * that to the decision, which never reads a clock. Days are a bit mask shared by the schedule test
 * and the name conversions. No state is kept between calls.
 */
#include "DownloadQueue.h"

#include <QStringList>
#include <algorithm>

namespace {
// The index is the day's bit, so this order must match startsOn: "wed" is index 2, value 4.
const QStringList kDayNames{QStringLiteral("mon"), QStringLiteral("tue"), QStringLiteral("wed"), QStringLiteral("thu"),
                            QStringLiteral("fri"), QStringLiteral("sat"), QStringLiteral("sun")};

bool startsOn(quint8 days, int dayOfWeek) { return days & (1u << (dayOfWeek - 1)); }  // Qt: 1 Monday
}

bool QueueSchedule::isOpenAt(const QDateTime &localTime) const
{
    if (!enabled)
        return true;
    const QTime time = localTime.time();
    const int minute = time.hour() * 60 + time.minute();
    const int today = localTime.date().dayOfWeek();
    const int yesterday = today == 1 ? 7 : today - 1;
    // The stop minute is excluded. Equal start and stop fall through to the case below and give 24
    // hours from the start.
    if (stopMinute > startMinute)
        return startsOn(days, today) && minute >= startMinute && minute < stopMinute;
    // Past midnight: open from the start today, or until the stop on the morning after a day it ran.
    return (startsOn(days, today) && minute >= startMinute) || (startsOn(days, yesterday) && minute < stopMinute);
}

quint8 QueueSchedule::daysFromNames(const QStringList &names)
{
    quint8 days = 0;
    for (const QString &name : names) {
        // Three letters decide, so "Monday" counts as "mon"; unknown names are skipped.
        const qsizetype index = kDayNames.indexOf(name.trimmed().toLower().left(3));
        if (index >= 0)
            days |= quint8(1u << index);
    }
    return days;
}

QStringList QueueSchedule::namesOfDays(quint8 days)
{
    QStringList names;
    for (int index = 0; index < kDayNames.size(); ++index)
        if (days & (1u << index))
            names.append(kDayNames[index]);
    return names;
}

QueueDecision decideQueue(const QList<QueueEntry> &entries, int maxActive, bool windowOpen)
{
    QueueDecision decision;
    const int limit = std::clamp(maxActive, kMinActiveDownloads, kMaxActiveDownloads);
    int running = 0;
    // Only the window holds downloads back, not the limit: with 4 running and a limit of 3,
    // nothing new starts by itself until two end.
    for (const QueueEntry &entry : entries) {
        if (entry.standing != QueueStanding::running)
            continue;
        if (!windowOpen && !entry.startNow)
            decision.holdBack.append(entry.id);
        else
            ++running;
    }
    // Started now: at once, and they fill places first.
    for (const QueueEntry &entry : entries) {
        if (entry.standing == QueueStanding::waiting && entry.startNow) {
            decision.start.append(entry.id);
            ++running;
        }
    }
    for (const QueueEntry &entry : entries) {
        if (entry.standing == QueueStanding::waiting && !entry.startNow) {
            if (windowOpen && running < limit) {
                decision.start.append(entry.id);
                ++running;
                continue;
            }
        }
        if ((entry.standing == QueueStanding::waiting && !decision.start.contains(entry.id)) ||
            entry.standing == QueueStanding::probing)
            decision.queued.append(entry.id);
    }
    // The list's order for what starts.
    std::stable_sort(decision.start.begin(), decision.start.end(), [&](const QUuid &a, const QUuid &b) {
        // With A, B and C waiting, C started now and a limit of 2, the passes collect C, A; this
        // restores A, C.
        auto at = [&](const QUuid &id) {
            return std::find_if(entries.begin(), entries.end(), [&](const QueueEntry &e) { return e.id == id; }) - entries.begin();
        };
        return at(a) < at(b);
    });
    return decision;
}
