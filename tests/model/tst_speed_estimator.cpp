// The windowed rate: a series of (time, running total) samples read at a moment gives the rate of
// the last window only, so a pause, a stall or a new start shows in it within that window.
#include "model/SpeedEstimator.h"

#include <QList>
#include <QTest>

using Samples = QList<QPair<qint64, qint64>>;  // (ms, total bytes); a total of -1 restarts at the next

class TestSpeedEstimator : public QObject {
    Q_OBJECT
private slots:
    void rate_data();
    void rate();
    void secondsLeft();
};

void TestSpeedEstimator::rate_data()
{
    QTest::addColumn<Samples>("samples");
    QTest::addColumn<qint64>("readAtMs");
    QTest::addColumn<double>("rate");

    QTest::newRow("no sample") << Samples{} << qint64(1000) << 0.0;
    QTest::newRow("one sample") << Samples{{0, 500}} << qint64(1000) << 0.0;
    QTest::newRow("steady 1 MB/s") << Samples{{0, 0}, {1000, 1000000}, {2000, 2000000}} << qint64(2000) << 1e6;
    QTest::newRow("too short a span") << Samples{{0, 0}, {100, 100000}} << qint64(100) << 0.0;
    // Fast for a long time, then slow: only the last 8 s count.
    QTest::newRow("old bytes leave the window")
        << Samples{{0, 0}, {10000, 100000000}, {14000, 100400000}, {18000, 100800000}} << qint64(18000) << 100000.0;
    // Nothing new since the last sample: the silence counts.
    QTest::newRow("quiet since the last sample") << Samples{{0, 0}, {2000, 2000000}} << qint64(4000) << 500000.0;
    QTest::newRow("quiet for a whole window") << Samples{{0, 0}, {2000, 2000000}} << qint64(10000) << 0.0;
    // A resume measures from the resume on, not from the first start.
    QTest::newRow("restart") << Samples{{0, 0}, {1000, 9000000}, {-1, -1}, {60000, 9000000}, {62000, 9200000}}
                             << qint64(62000) << 100000.0;
    QTest::newRow("a falling total starts again")
        << Samples{{0, 5000000}, {1000, 6000000}, {2000, 1000}, {3000, 201000}} << qint64(3000) << 200000.0;
}

void TestSpeedEstimator::rate()
{
    QFETCH(Samples, samples);
    QFETCH(qint64, readAtMs);
    QFETCH(double, rate);
    SpeedEstimator estimator;
    bool restartNext = false;
    for (const auto &[atMs, bytes] : samples) {
        if (bytes < 0) {
            restartNext = true;
            continue;
        }
        if (restartNext)
            estimator.restart(bytes, atMs);
        else
            estimator.add(bytes, atMs);
        restartNext = false;
    }
    QCOMPARE(estimator.bytesPerSecond(readAtMs), rate);
}

void TestSpeedEstimator::secondsLeft()
{
    SpeedEstimator estimator;
    QCOMPARE(estimator.secondsLeft(1000, 0), qint64(-1));
    estimator.add(0, 0);
    estimator.add(2000000, 2000);
    QCOMPARE(estimator.secondsLeft(10000000, 2000), qint64(10));
    QCOMPARE(estimator.secondsLeft(1, 2000), qint64(1));
    QCOMPARE(estimator.secondsLeft(0, 2000), qint64(0));
}

QTEST_GUILESS_MAIN(TestSpeedEstimator)
#include "tst_speed_estimator.moc"
