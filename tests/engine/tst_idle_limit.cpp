// Only inactivity ends a transfer: one that keeps receiving outlives a short idle limit many
// times over, and one whose server stops sending fails with the timeout.
#include "EngineFixture.h"

class IdleLimitTest : public QObject {
    Q_OBJECT
private slots:
    void init() { resetDownloads(); }

    void onlyInactivityEndsATransfer_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("stallAfter");  // -1: never stalls
        QTest::addColumn<QString>("message");
        // About 4 s of transfer at 150 kB/s on each connection against a limit of 1 s without a byte.
        QTest::newRow("slow but progressing, one connection") << qint64(600000) << -1 << "";
        QTest::newRow("slow but progressing, chunks") << qint64(2400000) << -1 << "";
        QTest::newRow("stops sending") << qint64(600000) << 100000 << "The request timed out.";
    }
    void onlyInactivityEndsATransfer()
    {
        QFETCH(qint64, size);
        QFETCH(int, stallAfter);
        QFETCH(QString, message);
        TestHttpServer server;
        TestRoute route;
        route.body = testBytes(size, 91);
        route.bytesPerSecond = 150000;  // each answer: about 4 s for each connection
        route.bodyStallAfterBytes = stallAfter;
        route.bodyStallMs = stallAfter >= 0 ? 600000 : 0;  // far past any limit: it never resumes in time
        server.setRoute("/slow.bin", route);
        SessionConfiguration configuration = SessionConfiguration::defaults();
        configuration.transferIdleTimeout = 1;
        TestManager manager(configuration);
        Download *download = addAndWait(manager, server.url("/slow.bin"));
        QVERIFY(download);
        QVERIFY(waitUntilFinished(download, 120000));
        if (message.isEmpty()) {
            QVERIFY2(download->status() == DownloadStatus::completed, qPrintable(download->errorMessageText()));
            QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
        } else {
            QCOMPARE(download->status(), DownloadStatus::failed);
            QCOMPARE(download->errorMessageText(), message);
        }
    }
};

KESTRIFY_TEST_GUILESS_MAIN(IdleLimitTest)
#include "tst_idle_limit.moc"
