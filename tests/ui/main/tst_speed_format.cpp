// The fraction of the gauge's ring a speed fills (its text: tests/model/tst_byte_count_format).
#include "SpeedFormat.h"

#include <QTest>
#include <cmath>
#include <limits>

// Pins gaugeProgress as the speed divided by 1e10 bytes per second, capped at 1 but not held at 0.
class TestSpeedFormat : public QObject {
    Q_OBJECT
private slots:
    void ringFraction_data();
    void ringFraction();
};

void TestSpeedFormat::ringFraction_data()
{
    QTest::addColumn<double>("bytesPerSecond");
    QTest::addColumn<double>("fraction");

    QTest::newRow("stopped") << 0.0 << 0.0;
    QTest::newRow("half the scale") << 5e9 << 0.5;
    QTest::newRow("the scale") << 1e10 << 1.0;
    QTest::newRow("above the scale") << 3e10 << 1.0;
    // The scale is decimal: 2^30 / 1e10 is 0.1073741824, not 0.1.
    QTest::newRow("binary gigabyte is not a tenth") << 1073741824.0 << 0.1073741824;
    // There is no lower limit, so -1e9 gives -0.1.
    QTest::newRow("negative is kept") << -1e9 << -0.1;
}

void TestSpeedFormat::ringFraction()
{
    QFETCH(double, bytesPerSecond);
    QFETCH(double, fraction);
    QCOMPARE(gaugeProgress(bytesPerSecond), fraction);
}

QTEST_APPLESS_MAIN(TestSpeedFormat)
#include "tst_speed_format.moc"
