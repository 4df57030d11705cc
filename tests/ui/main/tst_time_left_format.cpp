// The time-left figure of a download's own window.
#include "TimeLeftFormat.h"

#include <QtTest>

// Feeds formatTimeLeft() one row per form of the text and compares the whole string. The rows sit
// on the borders between forms, such as 59 and 60 seconds, and on the cases where no time can be
// given.
class TestTimeLeftFormat : public QObject {
    Q_OBJECT

private slots:
    void figures_data()
    {
        QTest::addColumn<qint64>("remaining");
        QTest::addColumn<qint64>("secondsLeft");  // the record's
        QTest::addColumn<bool>("sizeKnown");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing left") << qint64(0) << qint64(0) << true << "";
        QTest::newRow("no time yet") << qint64(5000) << qint64(-1) << true << "Calculating…";
        // A usable time of 5 seconds is given, yet the unknown size decides the text.
        QTest::newRow("size unknown") << qint64(5000) << qint64(5) << false << "Calculating…";
        // One byte remains, so the 0 seconds are raised to 1; only zero bytes left gives the empty
        // text.
        QTest::newRow("something left never reads 0 s") << qint64(1) << qint64(0) << true << "1 s left";
        QTest::newRow("seconds") << qint64(59'000) << qint64(59) << true << "59 s left";
        QTest::newRow("one minute") << qint64(60'000) << qint64(60) << true << "1 min 00 s left";
        // 245 = 4 × 60 + 5, with the seconds padded to two digits.
        QTest::newRow("minutes and seconds") << qint64(245'000) << qint64(245) << true << "4 min 05 s left";
        // 7800 = 2 × 3600 + 10 × 60; from hours on, seconds are dropped.
        QTest::newRow("hours and minutes") << qint64(7'800'000) << qint64(7800) << true << "2 h 10 min left";
        QTest::newRow("beyond 99 hours") << qint64(400'000'000) << qint64(400'000'000) << true << "More than 99 h left";
        // The figure is the record's time, whatever the bytes left would give at some speed.
        QTest::newRow("the record's time") << qint64(1000) << qint64(125) << true << "2 min 05 s left";
    }
    void figures()
    {
        QFETCH(qint64, remaining);
        QFETCH(qint64, secondsLeft);
        QFETCH(bool, sizeKnown);
        QFETCH(QString, text);
        QCOMPARE(formatTimeLeft(remaining, secondsLeft, sizeKnown), text);
    }
};

QTEST_GUILESS_MAIN(TestTimeLeftFormat)
#include "tst_time_left_format.moc"
