// The gauge's speed text at each unit boundary, and the fraction of the ring it fills.
#include "SpeedFormat.h"

#include <QTest>
#include <cmath>
#include <limits>

class TestSpeedFormat : public QObject {
    Q_OBJECT
private slots:
    void formatsSpeed_data();
    void formatsSpeed();
    void ringFraction_data();
    void ringFraction();
};

void TestSpeedFormat::formatsSpeed_data()
{
    QTest::addColumn<double>("bytesPerSecond");
    QTest::addColumn<QString>("text");

    const double kib = 1024;
    const double mib = kib * 1024;
    const double gib = mib * 1024;
    QTest::newRow("zero") << 0.0 << "0 B/s";
    QTest::newRow("below a kilobyte") << 1023.0 << "1023 B/s";
    QTest::newRow("one kilobyte") << kib << "1 KB/s";
    QTest::newRow("just under a megabyte prints 1024 KB") << mib - 1 << "1024 KB/s";
    QTest::newRow("one megabyte") << mib << "1.0 MB/s";
    QTest::newRow("megabytes with one decimal") << 12.46 * mib << "12.5 MB/s";
    QTest::newRow("just under a gigabyte") << gib - 1 << "1024.0 MB/s";
    QTest::newRow("one gigabyte") << gib << "1.00 GB/s";
    QTest::newRow("full scale in binary gigabytes") << 1e10 << "9.31 GB/s";
    QTest::newRow("negative stays in bytes") << -5.0 << "-5 B/s";
}

void TestSpeedFormat::formatsSpeed()
{
    QFETCH(double, bytesPerSecond);
    QFETCH(QString, text);
    QCOMPARE(formatSpeed(bytesPerSecond), text);
}

void TestSpeedFormat::ringFraction_data()
{
    QTest::addColumn<double>("bytesPerSecond");
    QTest::addColumn<double>("fraction");

    QTest::newRow("stopped") << 0.0 << 0.0;
    QTest::newRow("half the scale") << 5e9 << 0.5;
    QTest::newRow("the scale") << 1e10 << 1.0;
    QTest::newRow("above the scale") << 3e10 << 1.0;
    QTest::newRow("binary gigabyte is not a tenth") << 1073741824.0 << 0.1073741824;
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
