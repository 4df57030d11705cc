// The time-left figure of a download's own window.
#include "TimeLeftFormat.h"

#include <QtTest>

class TestTimeLeftFormat : public QObject {
    Q_OBJECT

private slots:
    void figures_data()
    {
        QTest::addColumn<qint64>("remaining");
        QTest::addColumn<double>("speed");
        QTest::addColumn<bool>("sizeKnown");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing left") << qint64(0) << 1000.0 << true << "";
        QTest::newRow("no speed yet") << qint64(5000) << 0.0 << true << "Calculating…";
        QTest::newRow("size unknown") << qint64(5000) << 1000.0 << false << "Calculating…";
        QTest::newRow("a fraction of a second rounds up") << qint64(1) << 1000.0 << true << "1 s left";
        QTest::newRow("seconds") << qint64(59'000) << 1000.0 << true << "59 s left";
        QTest::newRow("one minute") << qint64(60'000) << 1000.0 << true << "1 min 00 s left";
        QTest::newRow("minutes and seconds") << qint64(245'000) << 1000.0 << true << "4 min 05 s left";
        QTest::newRow("hours and minutes") << qint64(7'800'000) << 1000.0 << true << "2 h 10 min left";
        QTest::newRow("beyond 99 hours") << qint64(400'000'000) << 1.0 << true << "More than 99 h left";
    }
    void figures()
    {
        QFETCH(qint64, remaining);
        QFETCH(double, speed);
        QFETCH(bool, sizeKnown);
        QFETCH(QString, text);
        QCOMPARE(formatTimeLeft(remaining, speed, sizeKnown), text);
    }
};

QTEST_GUILESS_MAIN(TestTimeLeftFormat)
#include "tst_time_left_format.moc"
