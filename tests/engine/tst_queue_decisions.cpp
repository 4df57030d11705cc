// The queue's decisions as tables: which downloads start for a list of standings, a limit and
// the schedule's window; and when a daily window is open, past midnight and on chosen days.
#include "engine/DownloadQueue.h"
#include "engine/HostConnections.h"
#include "engine/ProbeGate.h"

#include <QTest>

namespace {
// One letter a download, in list order: w waiting, p probing, r running, f finishing (its file
// being placed), s stopped; upper case: asked to start now.
QList<QueueEntry> entriesOf(const QString &standings)
{
    QList<QueueEntry> entries;
    for (int i = 0; i < standings.size(); ++i) {
        const QChar c = standings[i].toLower();
        QueueEntry entry;
        // The position plus one goes into the id's first field, so "wwW" gives 1, 2 and 3.
        // Starting at one keeps the first id from being the null QUuid, and indexesOf takes the
        // one off again.
        entry.id = QUuid(uint(i + 1), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        // The letter was lowered first, so its case has no say in the standing. Any letter other
        // than w, p, r and f ends up as stopped without complaint, so a typo in a row turns into a
        // stopped download.
        entry.standing = c == u'w' ? QueueStanding::waiting
                         : c == u'p' ? QueueStanding::probing
                         : c == u'r' ? QueueStanding::running
                         : c == u'f' ? QueueStanding::finishing
                                     : QueueStanding::stopped;
        entry.startNow = standings[i].isUpper();
        entries.append(entry);
    }
    return entries;
}

// The indexes (from 0) of `ids` in the list as text: "0 2".
QString indexesOf(const QList<QUuid> &ids)
{
    // The ids are written in the order given, so comparing the text checks the order of a decision
    // as well as its members. An empty list gives an empty text, which is how a row says that
    // nothing is expected.
    QStringList indexes;
    for (const QUuid &id : ids)
        indexes.append(QString::number(id.data1 - 1));
    return indexes.join(u' ');
}
}

// Table tests for the decisions behind the queue, which need no server and no files. QtTest pairs
// a slot with the one of the same name ending in _data and runs it once for each row. The limit,
// the window and the moment are handed in as values, so no row depends on the clock; the probe
// tests drive a gate by calling request and ended themselves.
class TestQueueDecisions : public QObject {
    Q_OBJECT
private slots:
    void decides_data();
    void decides();
    void window_data();
    void window();
    void dayNames();
    void sharesAHostsConnections_data();
    void sharesAHostsConnections();
    void probesWaitForRoom_data();
    void probesWaitForRoom();
    void probesOfGoneDownloadsAreSkipped();
};

void TestQueueDecisions::decides_data()
{
    // QFETCH looks a column up by name, so these names must stay the same as the variables in
    // decides(). The last three columns hold indexes from 0, in the form indexesOf writes.
    QTest::addColumn<QString>("standings");
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("windowOpen");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("holdBack");
    QTest::addColumn<QString>("queued");

    QTest::newRow("five added, three places") << "wwwww" << 3 << true << "0 1 2" << "" << "3 4";
    QTest::newRow("places taken") << "rrrww" << 3 << true << "" << "" << "3 4";
    // Two running ones leave one of three places, which goes to index 3, and 4 is queued. The
    // stopped download at 0 belongs in none of the three lists.
    QTest::newRow("one finished") << "srrww" << 3 << true << "3" << "" << "4";
    QTest::newRow("one failed, one paused") << "ssrww" << 3 << true << "3 4" << "" << "";
    // With a limit of 1 and two downloads probing, index 2 still starts. The probing ones are
    // reported as queued together with the one that found no place.
    QTest::newRow("probing ones take no place") << "ppww" << 1 << true << "2" << "" << "0 1 3";
    QTest::newRow("in list order, not by standing") << "wrwsw" << 2 << true << "0" << "" << "2 4";
    QTest::newRow("a lower limit stops nothing running") << "rrrrw" << 2 << true << "" << "" << "4";
    // Three running ones fill the limit, yet index 5 starts as a fourth. The plain waiting ones
    // before it gain nothing from that.
    QTest::newRow("start now goes over the limit") << "rrrwwW" << 3 << true << "5" << "" << "3 4";
    // The single place goes to index 2 although two others stand before it, so a start asked for
    // now uses up a place that list order would have given to 0.
    QTest::newRow("start now goes first") << "wwW" << 1 << true << "2" << "" << "0 1";
    QTest::newRow("a limit below one is one") << "ww" << 0 << true << "0" << "" << "1";
    QTest::newRow("window closed: nothing starts, running ones wait")
        << "rrww" << 3 << false << "" << "0 1" << "2 3";
    // The upper-case R is running and was asked to start now, so it is missing from holdBack while
    // the plain running one at 1 is in it.
    QTest::newRow("window closed: started now runs") << "Rrw" << 3 << false << "" << "1" << "2";
    QTest::newRow("window closed: start now starts") << "wW" << 3 << false << "1" << "" << "0";
    // Only the r counts against the limit of 2, so one place is free and index 3 takes it. The
    // finishing ones appear in no list.
    QTest::newRow("finishing ones take no place") << "ffrww" << 2 << true << "3" << "" << "4";
    QTest::newRow("window closed: finishing ones are left to finish") << "frw" << 3 << false << "" << "1" << "2";
    QTest::newRow("nothing to do") << "sss" << 3 << true << "" << "" << "";
}

void TestQueueDecisions::decides()
{
    QFETCH(QString, standings);
    QFETCH(int, limit);
    QFETCH(bool, windowOpen);
    QFETCH(QString, start);
    QFETCH(QString, holdBack);
    QFETCH(QString, queued);
    const QueueDecision decision = decideQueue(entriesOf(standings), limit, windowOpen);
    QCOMPARE(indexesOf(decision.start), start);
    QCOMPARE(indexesOf(decision.holdBack), holdBack);
    QCOMPARE(indexesOf(decision.queued), queued);
}

void TestQueueDecisions::window_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("stop");
    QTest::addColumn<QStringList>("days");
    QTest::addColumn<QString>("at");  // "yyyy-MM-dd HH:mm"; 2026-12-14 is a Monday
    QTest::addColumn<bool>("open");

    // 0x7f has the lowest seven bits set, one for each day of the week.
    const QStringList everyDay = QueueSchedule::namesOfDays(0x7f);
    QTest::newRow("inside a day window") << "09:00" << "17:00" << everyDay << "2026-12-14 12:00" << true;
    QTest::newRow("at its start") << "09:00" << "17:00" << everyDay << "2026-12-14 09:00" << true;
    // The start minute belongs to the window and the stop minute does not: 09:00 is open, 17:00 is
    // already closed.
    QTest::newRow("at its stop") << "09:00" << "17:00" << everyDay << "2026-12-14 17:00" << false;
    QTest::newRow("before it") << "09:00" << "17:00" << everyDay << "2026-12-14 08:59" << false;
    // A stop earlier than the start means the window runs past midnight, so 23:30 and 05:59 the
    // next day are inside and noon is outside.
    QTest::newRow("night, evening") << "23:00" << "06:00" << everyDay << "2026-12-14 23:30" << true;
    QTest::newRow("night, morning") << "23:00" << "06:00" << everyDay << "2026-12-15 05:59" << true;
    QTest::newRow("night, noon") << "23:00" << "06:00" << everyDay << "2026-12-15 12:00" << false;
    QTest::newRow("weekdays, on a Saturday") << "09:00" << "17:00" << QStringList{"mon", "tue", "wed", "thu", "fri"}
                                             << "2026-12-19 12:00" << false;
    QTest::newRow("weekdays, on a Friday") << "09:00" << "17:00" << QStringList{"mon", "tue", "wed", "thu", "fri"}
                                           << "2026-12-18 12:00" << true;
    // A night that starts on Friday ends on Saturday morning; none starts on Saturday.
    QTest::newRow("Friday's night on Saturday morning") << "22:00" << "04:00" << QStringList{"fri"}
                                                        << "2026-12-19 03:00" << true;
    QTest::newRow("no night starts on Saturday") << "22:00" << "04:00" << QStringList{"fri"}
                                                 << "2026-12-19 23:00" << false;
    QTest::newRow("no day chosen") << "09:00" << "17:00" << QStringList{} << "2026-12-14 12:00" << false;
}

void TestQueueDecisions::window()
{
    QFETCH(QString, start);
    QFETCH(QString, stop);
    QFETCH(QStringList, days);
    QFETCH(QString, at);
    QFETCH(bool, open);
    QueueSchedule schedule;
    schedule.enabled = true;
    const QTime startTime = QTime::fromString(start, QStringLiteral("HH:mm"));
    const QTime stopTime = QTime::fromString(stop, QStringLiteral("HH:mm"));
    // The schedule counts in minutes from midnight: "22:00" becomes 1320 and "04:00" becomes 240,
    // and the smaller stop is what marks a night window.
    schedule.startMinute = startTime.hour() * 60 + startTime.minute();
    schedule.stopMinute = stopTime.hour() * 60 + stopTime.minute();
    schedule.days = QueueSchedule::daysFromNames(days);
    const QDateTime moment = QDateTime::fromString(at, QStringLiteral("yyyy-MM-dd HH:mm"));
    // A mistyped date in a row would give an invalid moment; this stops the row before a closed
    // window could be read out of it.
    QVERIFY(moment.isValid());
    QCOMPARE(schedule.isOpenAt(moment), open);
    // A schedule that is switched off holds nothing back, so the same moment must be open even in
    // the rows that expected false.
    schedule.enabled = false;
    QVERIFY(schedule.isOpenAt(moment));
}

void TestQueueDecisions::dayNames()
{
    // Monday is bit 0 and Sunday bit 6, which gives 0x01 + 0x40 = 0x41. Upper case and the full
    // name are accepted, and an unknown word adds no bit.
    QCOMPARE(QueueSchedule::daysFromNames({"Mon", "sunday", "nonsense"}), quint8(0x41));
    QCOMPARE(QueueSchedule::namesOfDays(0x41), (QStringList{"mon", "sun"}));
}

void TestQueueDecisions::sharesAHostsConnections_data()
{
    QTest::addColumn<int>("budget");
    QTest::addColumn<QList<int>>("wants");
    QTest::addColumn<QList<int>>("shares");
    QTest::newRow("one download takes all it wants") << 16 << QList<int>{16} << QList<int>{16};
    // One connection goes to each download first, which leaves 13 of 16; the first in the list
    // takes them all and ends with 1 + 13 = 14.
    QTest::newRow("three share, the first first") << 16 << QList<int>{16, 16, 16} << QList<int>{14, 1, 1};
    QTest::newRow("small files want one") << 16 << QList<int>{1, 16, 1} << QList<int>{1, 14, 1};
    QTest::newRow("room for all") << 16 << QList<int>{4, 4, 4} << QList<int>{4, 4, 4};
    // With fewer connections than downloads the last one gets 0, so a share of none is a valid
    // result and the shares never add up to more than the budget.
    QTest::newRow("more downloads than connections") << 2 << QList<int>{8, 8, 8} << QList<int>{1, 1, 0};
    QTest::newRow("nothing to share") << 0 << QList<int>{4} << QList<int>{0};
    QTest::newRow("no download") << 16 << QList<int>{} << QList<int>{};
}

void TestQueueDecisions::sharesAHostsConnections()
{
    QFETCH(int, budget);
    QFETCH(QList<int>, wants);
    QFETCH(QList<int>, shares);
    QCOMPARE(shareConnections(budget, wants), shares);
}

// Probes asked of one host with `free` connections left by its transfers: how many start, and
// how many have started once `ended` of them answered.
void TestQueueDecisions::probesWaitForRoom_data()
{
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("free");
    QTest::addColumn<int>("started");
    QTest::addColumn<int>("ended");
    QTest::addColumn<int>("startedAfter");

    QTest::newRow("room for all") << 3 << 8 << 3 << 0 << 3;
    // Four start at once, and each of the three answers lets one more in, so 4 + 3 = 7 have
    // started.
    QTest::newRow("room for some, the rest as they answer") << 10 << 4 << 4 << 3 << 7;
    QTest::newRow("no room: one at a time all the same") << 5 << 0 << 1 << 1 << 2;
    // The third answer finds nobody waiting, so the count stays at 3 and does not grow with each
    // call of ended.
    QTest::newRow("no room, all answered in turn") << 3 << 0 << 1 << 3 << 3;
    QTest::newRow("transfers over the setting: still one") << 2 << -3 << 1 << 1 << 2;
}

void TestQueueDecisions::probesWaitForRoom()
{
    QFETCH(int, asked);
    QFETCH(int, free);
    QFETCH(int, started);
    QFETCH(int, ended);
    QFETCH(int, startedAfter);
    ProbeGate gate;
    const QString host = QStringLiteral("http://a.test");
    const QString other = QStringLiteral("http://b.test");
    // The room is worked out anew at each call from what the gate has running, so a started probe
    // uses up a place and an ended one gives it back. It goes below zero when transfers exceed the
    // setting.
    const ProbeGate::Room room = [&](const QString &of) { return (of == host ? free : 8) - gate.running(of); };
    QStringList order;
    for (int i = 0; i < asked; ++i)
        gate.request(host, [&order, i] { order.append(QString::number(i)); return true; }, room);
    // Another host's probes wait for nothing of this one's.
    gate.request(other, [&order] { order.append(QStringLiteral("other")); return true; }, room);
    QCOMPARE(order.count(QStringLiteral("other")), 1);
    // The other host's entry is taken out so that the remaining texts can be compared with their
    // own indexes below.
    order.removeAll(QStringLiteral("other"));
    QCOMPARE(order.size(), started);
    QCOMPARE(gate.running(host), started);
    for (int i = 0; i < ended; ++i)
        gate.ended(host, room);
    QCOMPARE(order.size(), startedAfter);
    // In the order asked.
    for (int i = 0; i < order.size(); ++i)
        QCOMPARE(order[i], QString::number(i));
    // No probe may be lost between the two counts: with 10 asked and 3 ended, 4 are running and 3
    // still wait.
    QCOMPARE(gate.running(host) + gate.waiting(host), asked - ended);
}

// A probe whose download went meanwhile is skipped, and the next one takes its turn.
void TestQueueDecisions::probesOfGoneDownloadsAreSkipped()
{
    ProbeGate gate;
    const QString host = QStringLiteral("http://a.test");
    const ProbeGate::Room room = [&](const QString &) { return 1 - gate.running(host); };
    QStringList order;
    gate.request(host, [&order] { order.append(QStringLiteral("first")); return true; }, room);
    // Returning false tells the gate that nothing was started, so this request must not hold the
    // single place.
    gate.request(host, [] { return false; }, room);
    gate.request(host, [&order] { order.append(QStringLiteral("third")); return true; }, room);
    QCOMPARE(order, QStringList{"first"});
    // One call has to pass over the gone probe and start the third; had it stopped at the second,
    // nothing would be running to call ended again.
    gate.ended(host, room);
    QCOMPARE(order, (QStringList{"first", "third"}));
    QCOMPARE(gate.running(host), 1);
    QCOMPARE(gate.waiting(host), 0);
}

QTEST_GUILESS_MAIN(TestQueueDecisions)
#include "tst_queue_decisions.moc"
