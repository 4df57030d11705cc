// Only inactivity ends a transfer: one that keeps receiving outlives a short idle limit many
// times over; one whose server stops sending, or never answers, is given up on after its tries
// with "The server stopped sending (after N tries)"; one that recovers on a retry completes.
// While nothing comes in, the record says it is stalled.
#include "EngineFixture.h"
#include "engine/RetryPolicy.h"

class IdleLimitTest : public QObject {
    Q_OBJECT
private slots:
    void init() { resetDownloads(); }

    void onlyInactivityEndsATransfer_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("stallAfter");  // -1: never stalls
        QTest::addColumn<int>("headerDelayMs");
        QTest::addColumn<bool>("retries");
        QTest::addColumn<QString>("message");
        const QString once = QStringLiteral("The server stopped sending (after 1 try)");
        const QString everyTry = QStringLiteral("The server stopped sending (after %1 tries)").arg(kMaxRetryAttempts + 1);
        // About 4 s of transfer at 150 kB/s on each connection against a limit of 1 s without a byte.
        QTest::newRow("slow but progressing, one connection") << qint64(600000) << -1 << 0 << false << "";
        QTest::newRow("slow but progressing, chunks") << qint64(2400000) << -1 << 0 << false << "";
        QTest::newRow("stops sending") << qint64(600000) << 100000 << 0 << false << once;
        // Headers, then nothing: no try makes progress, so they are used up.
        QTest::newRow("stops sending on every try") << qint64(600000) << 0 << 0 << true << everyTry;
        QTest::newRow("chunks stop sending on every try") << qint64(2400000) << 0 << 0 << true << everyTry;
        QTest::newRow("never answers") << qint64(600000) << -1 << 600000 << false << once;
        QTest::newRow("never answers on any try") << qint64(600000) << -1 << 600000 << true << everyTry;
    }
    void onlyInactivityEndsATransfer()
    {
        QFETCH(qint64, size);
        QFETCH(int, stallAfter);
        QFETCH(int, headerDelayMs);
        QFETCH(bool, retries);
        QFETCH(QString, message);
        TestHttpServer server;
        TestRoute route;
        route.body = testBytes(size, 91);
        route.bytesPerSecond = 150000;  // each answer: about 4 s for each connection
        route.bodyStallAfterBytes = stallAfter;
        route.bodyStallMs = stallAfter >= 0 ? 600000 : 0;  // far past any limit: it never resumes in time
        // The probe is answered; every GET waits far past the limit for its headers.
        route.perRequest = [headerDelayMs](const RecordedRequest &request, TestRoute &answer) {
            if (request.method == "GET")
                answer.headerDelayMs = headerDelayMs;
        };
        server.setRoute("/slow.bin", route);
        SessionConfiguration configuration = SessionConfiguration::defaults();
        configuration.transferIdleTimeout = 1;
        TestManager manager(configuration);
        manager.values.autoRetryFailed = retries;
        Download *download = addAndWait(manager, server.url("/slow.bin"));
        QVERIFY(download);
        // The bound: every try ends after about a second without a byte, and the waits between
        // them run at once.
        QVERIFY(waitUntilFinished(download, 120000));
        if (message.isEmpty()) {
            QVERIFY2(download->status() == DownloadStatus::completed, qPrintable(download->errorMessageText()));
            QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
        } else {
            QCOMPARE(download->status(), DownloadStatus::failed);
            QCOMPARE(download->errorMessageText(), message);
            QVERIFY(!QFileInfo::exists(download->destinationPath()));
        }
    }

    // A stall that ends before the tries are used up: the retry goes on from the bytes in.
    void aStallThatRecoversOnARetryCompletes_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::newRow("one connection") << qint64(600000);
        QTest::newRow("chunks") << qint64(2400000);
    }
    void aStallThatRecoversOnARetryCompletes()
    {
        QFETCH(qint64, size);
        TestHttpServer server;
        TestRoute route;
        route.body = testBytes(size, 92);
        auto gets = std::make_shared<std::atomic<int>>(0);
        // The first two answers stop after some bytes; the others are whole.
        route.perRequest = [gets](const RecordedRequest &request, TestRoute &answer) {
            if (request.method == "GET" && gets->fetch_add(1) < 2) {
                answer.bodyStallAfterBytes = 50000;
                answer.bodyStallMs = 600000;
            }
        };
        server.setRoute("/r.bin", route);
        SessionConfiguration configuration = SessionConfiguration::defaults();
        configuration.transferIdleTimeout = 1;
        TestManager manager(configuration);
        manager.values.autoRetryFailed = true;
        EventRecorder events(manager);
        Download *download = addAndWait(manager, server.url("/r.bin"));
        QVERIFY(download);
        QVERIFY(waitUntilFinished(download, 120000));
        QVERIFY2(download->status() == DownloadStatus::completed, qPrintable(download->errorMessageText()));
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
        const bool retriedAfterStall = events.has(
            EngineEvent::retrying, [](const EngineEvent &event) { return event.message == QStringLiteral("The server stopped sending."); });
        QVERIFY2(retriedAfterStall, qPrintable(events.lines()));
    }

    // While nothing comes in the record says so, and no longer once bytes come again.
    void aDownloadReceivingNothingIsStalled()
    {
        TestHttpServer server;
        TestRoute route;
        route.body = testBytes(600000, 93);
        route.bodyStallAfterBytes = 100000;
        route.bodyStallMs = 600000;
        server.setRoute("/stall.bin", route);
        TestManager manager;  // the default idle limit: a minute
        Download *download = addAndWait(manager, server.url("/stall.bin"));
        QVERIFY(download);
        QTRY_VERIFY_WITH_TIMEOUT(download->stalled(), 30000);
        QCOMPARE(download->status(), DownloadStatus::downloading);
        manager.pauseDownload(download);
        QVERIFY(!download->stalled());
        TestRoute whole = route;
        whole.bodyStallAfterBytes = -1;
        server.setRoute("/stall.bin", whole);
        manager.resumeDownload(download);
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::completed);
        QVERIFY(!download->stalled());
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
    }
};

KESTRIFY_TEST_GUILESS_MAIN(IdleLimitTest)
#include "tst_idle_limit.moc"
