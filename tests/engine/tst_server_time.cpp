// Use Server Time: a finished file takes the server's Last-Modified as its modification time,
// over one connection and over chunks; off, or without the header, it keeps the time it was written.
#include "EngineFixture.h"
#include "engine/ServerTime.h"

#include <QFileInfo>

namespace {
const QByteArray kLastModified = "Wed, 21 Oct 2015 07:28:00 GMT";
const QDateTime kServerTime(QDate(2015, 10, 21), QTime(7, 28), Qt::UTC);
}  // namespace

class ServerTimeTest : public QObject {
    Q_OBJECT
private slots:
    void init() { resetDownloads(); }

    void finishedFileTakesTheServersTime_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("useServerTime");
        QTest::addColumn<bool>("sendsLastModified");
        QTest::addColumn<bool>("takesServerTime");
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
        QTest::newRow("not a date") << QByteArray("yesterday") << QDateTime();
        QTest::newRow("empty") << QByteArray() << QDateTime();
    }
    void httpDates()
    {
        QFETCH(QByteArray, text);
        QFETCH(QDateTime, when);
        QCOMPARE(parseHttpDate(text), when);
    }
};

KESTRIFY_TEST_GUILESS_MAIN(ServerTimeTest)
#include "tst_server_time.moc"
