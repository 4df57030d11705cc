// Use Server Time: a finished file takes the server's Last-Modified as its modification time,
// over one connection and over chunks; off, or without the header, it keeps the time it was written.
#include "EngineFixture.h"
#include "engine/ServerTime.h"

#include <QFileInfo>

#include <ctime>

namespace {
// The same instant as kServerTime below, written as header text; rows in both tests pair the two,
// so one can't be changed without the other.
const QByteArray kLastModified = "Wed, 21 Oct 2015 07:28:00 GMT";
const QDateTime kServerTime(QDate(2015, 10, 21), QTime(7, 28), Qt::UTC);
}  // namespace

// One test downloads a dated file and reads its modification time back from disk; the other hands
// header texts straight to parseHttpDate, where a malformed date must give an invalid QDateTime.
class ServerTimeTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init() before every data row, not once per test function, so each row starts
    // after its own reset.
    void init() { resetDownloads(); }

    void finishedFileTakesTheServersTime_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("useServerTime");
        QTest::addColumn<bool>("sendsLastModified");
        QTest::addColumn<bool>("takesServerTime");
        // Size alone picks the shape: 300000 bytes lies under the 2 MiB that
        // tst_single_transfer.cpp expects on one connection, 3145728 lies over it.
        for (const auto &[shape, size] : {std::pair{"one connection", qint64(300000)}, std::pair{"chunks", qint64(3 * 1024 * 1024)}}) {
            const QString name = QString::fromLatin1(shape);
            QTest::newRow(qPrintable(name + ", on")) << size << true << true << true;
            QTest::newRow(qPrintable(name + ", off")) << size << false << true << false;
            QTest::newRow(qPrintable(name + ", no Last-Modified")) << size << true << false << false;
        }
    }
    void finishedFileTakesTheServersTime()
    {
        QFETCH(qint64, size);
        QFETCH(bool, useServerTime);
        QFETCH(bool, sendsLastModified);
        QFETCH(bool, takesServerTime);
        TestHttpServer server;
        TestRoute route;
        route.body = testBytes(size, 61);
        if (sendsLastModified)
            route.extraHeaders.emplaceBack("Last-Modified", kLastModified);
        server.setRoute("/dated.bin", route);
        TestManager manager;
        manager.values.useServerTime = useServerTime;
        // The lower bound is set a minute early, so a file time slightly behind the clock still
        // passes, while the 2015 header date would fail by years.
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-60);
        Download *download = addAndWait(manager, server.url("/dated.bin"));
        QVERIFY(download);
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::completed);
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
        const QDateTime modified = QFileInfo(download->destinationPath()).lastModified().toUTC();
        if (takesServerTime)
            QCOMPARE(modified, kServerTime);
        else
            QVERIFY2(modified >= before, qPrintable(modified.toString(Qt::ISODate)));
    }

    void httpDates_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QDateTime>("when");
        QTest::newRow("IMF-fixdate") << kLastModified << kServerTime;
        QTest::newRow("spaces around it") << QByteArray("  ") + kLastModified + "\t" << kServerTime;
        QTest::newRow("names in another case") << QByteArray("wed, 21 OCT 2015 07:28:00 GMT") << kServerTime;
        // Berlin's clocks skip from 02:00 to 03:00 that night; the time is GMT all the same.
        QTest::newRow("inside a local daylight-saving gap")
            << QByteArray("Sun, 29 Mar 2026 02:30:00 GMT") << QDateTime(QDate(2026, 3, 29), QTime(2, 30), Qt::UTC);
        QTest::newRow("leap day") << QByteArray("Thu, 29 Feb 2024 23:59:59 GMT") << QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59), Qt::UTC);
        // From here on the rows expect a default QDateTime, which is invalid. 2024 is a leap year,
        // so 29 February parses above, but the 30th must be refused and not rolled over into
        // March.
        QTest::newRow("no such day") << QByteArray("Fri, 30 Feb 2024 10:00:00 GMT") << QDateTime();
        QTest::newRow("no such hour") << QByteArray("Wed, 21 Oct 2015 24:28:00 GMT") << QDateTime();
        QTest::newRow("no such month") << QByteArray("Wed, 21 Okt 2015 07:28:00 GMT") << QDateTime();
        QTest::newRow("no such weekday") << QByteArray("Wen, 21 Oct 2015 07:28:00 GMT") << QDateTime();
        QTest::newRow("another zone") << QByteArray("Wed, 21 Oct 2015 07:28:00 CET") << QDateTime();
        QTest::newRow("a letter for a digit") << QByteArray("Wed, 2x Oct 2015 07:28:00 GMT") << QDateTime();
        QTest::newRow("not a date") << QByteArray("yesterday") << QDateTime();
        QTest::newRow("empty") << QByteArray() << QDateTime();
    }
    void httpDates()
    {
        QFETCH(QByteArray, text);
        QFETCH(QDateTime, when);
        // In a zone with daylight saving, so a date read as local time first would come out wrong.
        const QByteArray zone = qgetenv("TZ");
        // TZ belongs to the whole process, so it is put back before the first QCOMPARE: a failing
        // check returns at once and would leave later rows in Berlin time.
        qputenv("TZ", "Europe/Berlin");
        // The C library keeps the zone it has read; tzset() makes it read TZ again, here and after
        // the restore.
        tzset();
        const QDateTime parsed = parseHttpDate(text);
        // A null array means TZ was not set at all. Writing it back as an empty string would not
        // be the same as having no TZ.
        if (zone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", zone);
        tzset();
        QCOMPARE(parsed, when);
        // QDateTime compares instants, so the check above would also accept the right moment held
        // as local time; this one demands UTC itself.
        if (when.isValid())
            QCOMPARE(parsed.timeSpec(), Qt::UTC);
    }
};

// The class with Q_OBJECT is defined in a .cpp, so the .moc include must follow it, or its
// meta-object would be missing when linking.
KESTRIFY_TEST_GUILESS_MAIN(ServerTimeTest)
#include "tst_server_time.moc"
