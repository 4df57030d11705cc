// The one formatter of sizes and speeds: decimal units labelled as computed, the file style of
// byte counts, the gauge's speed text, unit steps and rounding.
#include "model/ByteCountFormat.h"

#include <QTest>
#include <limits>

class TestByteCountFormat : public QObject {
    Q_OBJECT
private slots:
    void formats_data();
    void formats();
    void formatsSpeed_data();
    void formatsSpeed();
};

void TestByteCountFormat::formats_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("zero") << qint64(0) << "Zero KB";
    QTest::newRow("one byte") << qint64(1) << "1 byte";
    QTest::newRow("two bytes") << qint64(2) << "2 bytes";
    QTest::newRow("bytes") << qint64(532) << "532 bytes";
    QTest::newRow("last byte count") << qint64(999) << "999 bytes";
    QTest::newRow("first kilobyte") << qint64(1000) << "1 KB";
    QTest::newRow("kilobytes have no decimals") << qint64(12345) << "12 KB";
    QTest::newRow("kilobytes round down") << qint64(1499) << "1 KB";
    QTest::newRow("kilobytes round up") << qint64(1501) << "2 KB";
    QTest::newRow("rounding reaches the next unit") << qint64(999501) << "1 MB";
    QTest::newRow("whole megabyte drops its decimal") << qint64(1000000) << "1 MB";
    QTest::newRow("megabytes have one decimal") << qint64(1534000) << "1.5 MB";
    QTest::newRow("assumed size") << qint64(104857600) << "104.9 MB";
    QTest::newRow("gigabytes have two decimals") << qint64(2350000000) << "2.35 GB";
    QTest::newRow("trailing zero dropped") << qint64(2300000000) << "2.3 GB";
    QTest::newRow("terabytes") << qint64(1250000000000) << "1.25 TB";
    QTest::newRow("largest count") << std::numeric_limits<qint64>::max() << "9.22 EB";
    QTest::newRow("negative byte") << qint64(-1) << "-1 byte";
    QTest::newRow("negative bytes") << qint64(-532) << "-532 bytes";
    QTest::newRow("negative megabytes") << qint64(-1500000) << "-1.5 MB";
    QTest::newRow("smallest count") << std::numeric_limits<qint64>::min() << "-9.22 EB";
}

void TestByteCountFormat::formats()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(formatByteCount(bytes), text);
}

void TestByteCountFormat::formatsSpeed_data()
{
    QTest::addColumn<double>("bytesPerSecond");
    QTest::addColumn<QString>("text");

    QTest::newRow("zero") << 0.0 << "0 B/s";
    QTest::newRow("below a kilobyte") << 999.0 << "999 B/s";
    QTest::newRow("one kilobyte") << 1000.0 << "1 KB/s";
    QTest::newRow("a binary kilobyte is not one") << 1024.0 << "1 KB/s";
    QTest::newRow("just under a megabyte prints 1000 KB") << 999999.0 << "1000 KB/s";
    QTest::newRow("one megabyte") << 1e6 << "1.0 MB/s";
    QTest::newRow("a binary megabyte is more than one") << 1048576.0 << "1.0 MB/s";
    QTest::newRow("ten binary megabytes") << 10485760.0 << "10.5 MB/s";
    QTest::newRow("megabytes with one decimal") << 12.46e6 << "12.5 MB/s";
    QTest::newRow("just under a gigabyte") << 1e9 - 1 << "1000.0 MB/s";
    QTest::newRow("one gigabyte") << 1e9 << "1.00 GB/s";
    QTest::newRow("the gauge's full scale") << 1e10 << "10.00 GB/s";
    QTest::newRow("negative stays in bytes") << -5.0 << "-5 B/s";
}

// A speed and a size of the same bytes read alike: a count of 1.5 MB at 1.5 MB/s.
void TestByteCountFormat::formatsSpeed()
{
    QFETCH(double, bytesPerSecond);
    QFETCH(QString, text);
    QCOMPARE(formatSpeed(bytesPerSecond), text);
}

QTEST_APPLESS_MAIN(TestByteCountFormat)
#include "tst_byte_count_format.moc"
