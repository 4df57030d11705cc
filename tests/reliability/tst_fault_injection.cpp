// Servers that misbehave in the middle of a transfer, over one connection and over chunks:
// every case ends failed with a clear message, or completed with the exact bytes. Automatic
// retry is on (its waits run at once); the outcome tells how many retries a case took.
#include "EngineFixture.h"
#include "ReliabilityFigures.h"

#include <QCryptographicHash>

namespace {
constexpr qint64 kSingleSize = 1500000;            // one connection
constexpr qint64 kChunkedSize = 3 * 1024 * 1024 + 4321;  // four chunks
constexpr int kConnections = 4;
constexpr double kShortTimeout = 2;  // seconds a transfer may go without a byte in these tests
// Where the headers never come no byte is due at all: the shortest timeout the engine takes.
constexpr double kNeverAnsweredTimeout = 1;

QByteArray chunkStart(int index) { return "bytes=" + QByteArray::number(index * (kChunkedSize / kConnections)) + '-'; }

// True for the transfer's own GET requests (not the probe's HEAD or one-byte range test).
bool isTransfer(const RecordedRequest &request)
{
    return request.method == "GET" && request.header("Range") != "bytes=0-0";
}

using Change = std::function<void(TestRoute &)>;

// Applies `change` to the answers of the transfer requests (all of them, or one chunk's).
TestRoute faulty(qint64 size, Change change, int onlyChunk = -1)
{
    TestRoute route;
    route.body = testBytes(size, quint32(size % 97 + 3));
    route.etag = "\"v1\"";
    route.perRequest = [change, onlyChunk](const RecordedRequest &request, TestRoute &answer) {
        if (!isTransfer(request))
            return;
        if (onlyChunk >= 0 && !request.header("Range").startsWith(chunkStart(onlyChunk)))
            return;
        change(answer);
    };
    return route;
}

SessionConfiguration shortLivedTransfers(double idleTimeout)
{
    SessionConfiguration configuration = SessionConfiguration::defaults();
    configuration.transferIdleTimeout = idleTimeout;
    return configuration;
}


QString describe(const Download *download, int retries)
{
    const QString after = retries > 0 ? QStringLiteral(" after %1 %2").arg(retries).arg(retries == 1 ? "retry" : "retries")
                                      : QString();
    if (download->status() == DownloadStatus::completed)
        return QStringLiteral("completed, byte-identical") + after;
    return QStringLiteral("failed") + after + QStringLiteral(": ") + download->errorMessage().value_or(QString());
}
}  // namespace

class FaultInjectionTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        QDir(downloadsDir()).removeRecursively();
        QDir().mkpath(downloadsDir());
    }

    // `message` empty: the download must complete with the source's bytes; otherwise it must
    // fail with a message starting with it. A fault on every answer that still lets bytes in
    // (a stall, a short body) is outlived by retries, each going on from the bytes so far: the
    // stalling single connection takes two of them, a stall being noticed only some seconds on.
    void faultsEndCleanly_data()
    {
        QTest::addColumn<TestRoute>("route");
        QTest::addColumn<QString>("message");
        QTest::addColumn<double>("idleTimeout");
        const QString lost = "The network connection was lost.";
        // A server that sends nothing (not even headers) is given up on after every try.
        const QString stopped = "The server stopped sending (after 6 tries)";

        QTest::newRow("one connection: body stalls past the timeout")
            << faulty(kSingleSize, [](TestRoute &r) { r.bodyStallAfterBytes = 600000, r.bodyStallMs = 9000; }) << "" << kShortTimeout;
        QTest::newRow("one connection: headers never come")
            << faulty(kSingleSize, [](TestRoute &r) { r.headerDelayMs = 9000; }) << stopped << kNeverAnsweredTimeout;
        QTest::newRow("chunk: body stalls past the timeout")
            << faulty(kChunkedSize, [](TestRoute &r) { r.bodyStallAfterBytes = 1000, r.bodyStallMs = 9000; }, 2) << "" << kShortTimeout;
        QTest::newRow("chunk: headers never come")
            << faulty(kChunkedSize, [](TestRoute &r) { r.headerDelayMs = 9000; }, 1) << stopped << kNeverAnsweredTimeout;

        // Another total than the probe's: the file changed, the download starts over (and the
        // plain GET of its one connection is answered whole).
        QTest::newRow("chunk: 416 for its range (the file shrank)")
            << faulty(kChunkedSize, [](TestRoute &r) { r.body.truncate(1000); }, 3) << "" << kShortTimeout;
        QTest::newRow("chunk: 500")
            << faulty(kChunkedSize, [](TestRoute &r) { r.status = 500; }, 1) << "HTTP error 500" << kShortTimeout;
        QTest::newRow("chunk: 503 on every chunk")
            << faulty(kChunkedSize, [](TestRoute &r) { r.status = 503; }) << "HTTP error 503" << kShortTimeout;
        QTest::newRow("chunk: body shorter than its Content-Length")
            << faulty(kChunkedSize, [](TestRoute &r) { r.shortBodyBy = 777; }, 2) << "" << kShortTimeout;
        QTest::newRow("chunk: connection closed before any body byte")
            << faulty(kChunkedSize, [](TestRoute &r) { r.dropAfterBytes = 0; }, 0) << lost << kShortTimeout;
        QTest::newRow("chunk: no answer at all")
            << faulty(kChunkedSize, [](TestRoute &r) { r.closeWithoutAnswer = true; }, 3) << "" << kShortTimeout;
        QTest::newRow("chunk: redirect loop")
            << faulty(kChunkedSize, [](TestRoute &r) { r.redirectTo = "/file.bin"; }) << "too many HTTP redirects" << kShortTimeout;
        QTest::newRow("chunk: redirect to another scheme")
            << faulty(kChunkedSize, [](TestRoute &r) { r.redirectTo = "file:///etc/passwd"; }, 1) << "unsupported URL" << kShortTimeout;

        // A range answered wrongly is no range: one connection goes on from the first missing byte.
        QTest::newRow("chunk: 206 with a malformed Content-Range")
            << faulty(kChunkedSize, [](TestRoute &r) {
                   r.status = 206, r.honourRanges = false;
                   r.extraHeaders.emplaceBack("Content-Range", "bytes ?-?/*");
               }, 1)
            << "" << kShortTimeout;
        QTest::newRow("chunk: 206 for another range")
            << faulty(kChunkedSize, [](TestRoute &r) {
                   r.status = 206, r.honourRanges = false;
                   r.extraHeaders.emplaceBack("Content-Range", "bytes 0-99/" + QByteArray::number(kChunkedSize));
               }, 2)
            << "" << kShortTimeout;

        QTest::newRow("one connection: oversized header line")
            << faulty(kSingleSize, [](TestRoute &r) { r.extraHeaders.emplaceBack("X-Padding", QByteArray(300000, 'a')); }) << "" << kShortTimeout;
        QTest::newRow("chunk: oversized header line")
            << faulty(kChunkedSize, [](TestRoute &r) { r.extraHeaders.emplaceBack("X-Padding", QByteArray(300000, 'a')); }, 1) << "" << kShortTimeout;
        QTest::newRow("one connection: megabytes of header lines")
            << faulty(kSingleSize, [](TestRoute &r) {
                   for (int i = 0; i < 40000; ++i)
                       r.extraHeaders.emplaceBack("X-Line-" + QByteArray::number(i), QByteArray(200, 'h'));
               })
            << "" << kShortTimeout;
        QTest::newRow("probe: oversized header line on HEAD only")
            << [] {
                   TestRoute route = faulty(kSingleSize, [](TestRoute &) {});
                   route.perRequest = [](const RecordedRequest &request, TestRoute &answer) {
                       if (request.method == "HEAD")
                           answer.extraHeaders.emplaceBack("X-Padding", QByteArray(300000, 'a'));
                   };
                   return route;
               }()
            << "" << kShortTimeout;

        QTest::newRow("one connection: Content-Length not a number")
            << faulty(kSingleSize, [](TestRoute &r) { r.sendContentLength = false, r.extraHeaders.emplaceBack("Content-Length", "12ab"); }) << "The server sent an invalid Content-Length." << kShortTimeout;
        QTest::newRow("one connection: negative Content-Length")
            << faulty(kSingleSize, [](TestRoute &r) { r.sendContentLength = false, r.extraHeaders.emplaceBack("Content-Length", "-5"); }) << "" << kShortTimeout;
        QTest::newRow("one connection: two different Content-Lengths")
            << faulty(kSingleSize, [](TestRoute &r) { r.extraHeaders.emplaceBack("Content-Length", "1000"); }) << "The server sent an invalid Content-Length." << kShortTimeout;
        QTest::newRow("one connection: chunked announced, plain body sent")
            << faulty(kSingleSize, [](TestRoute &r) { r.sendContentLength = false, r.extraHeaders.emplaceBack("Transfer-Encoding", "chunked"); }) << "" << kShortTimeout;
        QTest::newRow("one connection: gzip announced, plain body sent")
            << faulty(kSingleSize, [](TestRoute &r) { r.extraHeaders.emplaceBack("Content-Encoding", "gzip"); }) << "" << kShortTimeout;
        QTest::newRow("one connection: NUL and binary bytes in a header")
            << faulty(kSingleSize, [](TestRoute &r) { r.extraHeaders.emplaceBack("X-Binary", QByteArray("a\0b\xff\x01", 5)); }) << "" << kShortTimeout;
        QTest::newRow("one connection: header line without a colon")
            << faulty(kSingleSize, [](TestRoute &r) { r.extraHeaders.emplaceBack("Garbage line\r\nX-After", "1"); }) << "" << kShortTimeout;
        QTest::newRow("chunk: status line repeated inside the headers")
            << faulty(kChunkedSize, [](TestRoute &r) { r.extraHeaders.emplaceBack("X-A\r\nHTTP/1.1 200 OK\r\nX-B", "1"); }, 2) << "" << kShortTimeout;
    }
    void faultsEndCleanly()
    {
        QFETCH(TestRoute, route);
        QFETCH(QString, message);
        QFETCH(double, idleTimeout);
        TestHttpServer server;
        server.setRoute("/file.bin", route);
        TestManager manager(shortLivedTransfers(idleTimeout));
        manager.values.maxConnections = kConnections;
        manager.values.autoRetryFailed = true;
        EventRecorder events(manager);
        Download *download = addAndWait(manager, server.url("/file.bin"));
        QVERIFY(download);
        QVERIFY(waitUntilFinished(download, 120000));
        ReliabilityFigures::record("fault", QTest::currentDataTag(), describe(download, events.count(EngineEvent::retrying)));

        const QString destination = download->destinationPath();
        if (download->status() == DownloadStatus::completed) {
            // Never a completed file with wrong bytes.
            QCOMPARE(sha256OfFile(destination), sha256OfBytes(route.body));
            QCOMPARE(download->downloadedBytes(), qint64(route.body.size()));
            QVERIFY2(message.isEmpty(), qPrintable("completed where it should fail with " + message));
        } else {
            const QString error = download->errorMessage().value_or(QString());
            QVERIFY2(!error.isEmpty(), "failed without a message");
            if (!message.isEmpty())
                QVERIFY2(error.startsWith(message), qPrintable(error));
            QVERIFY(!QFileInfo::exists(destination));
            // At most the partial file a retry goes on from, hidden beside the destination.
            const QStringList beside = filesIn(downloadsDir());
            const QString partial = QFileInfo(manager.job(download->id())->partialPath()).fileName();
            QVERIFY2(beside.isEmpty() || beside == QStringList{partial}, qPrintable(beside.join(' ')));
            QVERIFY2(failureReported(events, download, error), qPrintable(events.lines()));
            // A failure stops every transfer of the download.
            QCOMPARE(manager.job(download->id())->chunkTaskCount(), -1);
            QVERIFY(!manager.job(download->id())->hasSingleTask());
        }
        manager.cancelDownload(download);
        const auto left = [&] { return QDir(manager.temporaryDirectory()).entryList(QDir::Files | QDir::Hidden); };
        QTRY_VERIFY2_WITH_TIMEOUT(left().isEmpty(), qPrintable(left().join(' ')), 30000);
        const auto beside = [&] { return filesIn(downloadsDir()); };
        QTRY_VERIFY2_WITH_TIMEOUT(beside().isEmpty() || download->status() == DownloadStatus::completed,
                                  qPrintable(beside().join(' ')), 30000);
    }

    // The server's file is replaced while the download stands still (paused, or failed and then
    // retried): the result is the old file whole, the new file whole, or a failure; never a mix.
    void aFileChangedWhileStopped_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("sameSize");
        QTest::addColumn<bool>("failFirst");
        QTest::newRow("paused, one connection, same size") << kSingleSize << true << false;
        QTest::newRow("paused, chunks, same size") << kChunkedSize << true << false;
        QTest::newRow("paused, chunks, new size") << kChunkedSize << false << false;
        QTest::newRow("failed, one connection, same size") << kSingleSize << true << true;
        QTest::newRow("failed, chunks, same size") << kChunkedSize << true << true;
    }
    void aFileChangedWhileStopped()
    {
        QFETCH(qint64, size);
        QFETCH(bool, sameSize);
        QFETCH(bool, failFirst);
        TestHttpServer server;
        TestRoute before;
        before.body = testBytes(size, 21);
        before.etag = "\"v1\"";
        before.bytesPerSecond = 1500000;
        if (failFirst)
            before.perRequest = [](const RecordedRequest &request, TestRoute &answer) {
                if (isTransfer(request) && (request.header("Range").isEmpty() || request.header("Range").startsWith(chunkStart(1))))
                    answer.dropAfterBytes = 300000;
            };
        server.setRoute("/changing.bin", before);
        TestManager manager;
        manager.values.maxConnections = kConnections;
        Download *download = addAndWait(manager, server.url("/changing.bin"));
        if (failFirst) {
            QVERIFY(waitUntilFinished(download));
            QCOMPARE(download->status(), DownloadStatus::failed);
        } else {
            QVERIFY(QTest::qWaitFor([&] { return download->downloadedBytes() >= size / 3; }, 20000));
            manager.pauseDownload(download);
            QTest::qWait(300);
        }

        TestRoute after;
        after.body = testBytes(sameSize ? size : size + 1000, 22);
        after.etag = "\"v2\"";
        server.setRoute("/changing.bin", after);
        manager.resumeDownload(download);
        QVERIFY(waitUntilFinished(download));
        ReliabilityFigures::record("fault", QString("file changed while ") + QTest::currentDataTag(), describe(download, 0));
        if (download->status() == DownloadStatus::failed) {
            QVERIFY(download->errorMessage() && !download->errorMessage()->isEmpty());
            QVERIFY(!QFileInfo::exists(download->destinationPath()));
            return;
        }
        const QByteArray result = sha256OfFile(download->destinationPath());
        QVERIFY2(result == sha256OfBytes(after.body) || result == sha256OfBytes(before.body),
                 "the file mixes bytes of two versions");
        QCOMPARE(download->downloadedBytes(), QFileInfo(download->destinationPath()).size());
    }
};

KESTRIFY_TEST_GUILESS_MAIN(FaultInjectionTest)
#include "tst_fault_injection.moc"
