// Transient failures tried again: over one connection and over chunks, a fault that goes away
// ends in the source's exact bytes; one that stays, or one that is not transient, fails the
// download with its message. The waits come from a scheduler that does not sleep.
#include "EngineFixture.h"
#include "engine/RetryPolicy.h"
#include "engine/transfer/RetryAfter.h"

#include <algorithm>
#include <atomic>

namespace {
// Also the limit `isFaultyTransfer` goes by: a route of this size or less is taken to come over
// one connection.
constexpr qint64 kSingleSize = 1500000;                  // one connection
// 3150049 bytes, so a quarter is 787512 with one byte over.
constexpr qint64 kChunkedSize = 3 * 1024 * 1024 + 4321;  // four chunks
// Both the managers' connection limit and the divisor that predicts where chunks start, so the two
// can't drift apart.
constexpr int kConnections = 4;
// Counted from 0: the third chunk, from byte 1575024 up to, not including, 2362536.
constexpr int kFaultyChunk = 2;

// Tells requests for the file's content from the others. A GET for `bytes=0-0` fetches a single
// byte; counted as a transfer it would use up one of a route's faults and look like a second
// request for chunk 0.
bool isTransfer(const RecordedRequest &request)
{
    return request.method == "GET" && request.header("Range") != "bytes=0-0";
}

// The first byte a request asks for (0 without a Range).
qint64 firstByteOf(const RecordedRequest &request)
{
    const QByteArray range = request.header("Range");
    if (!range.startsWith("bytes="))
        return 0;
    // For `bytes=787512-1575023` the dash is at 12, so 6 characters after the prefix are read:
    // 787512.
    return range.mid(6, range.indexOf('-') - 6).toLongLong();
}

// Decides by the first byte asked for, not by the exact range. A retry that goes on inside the
// chunk, say from 1725024, or a piece split off it still falls in the window and can be given the
// fault again.
bool isFaultyTransfer(const RecordedRequest &request, qint64 size)
{
    if (!isTransfer(request))
        return false;
    if (size <= kSingleSize)
        return true;
    const qint64 part = size / kConnections;
    const qint64 first = firstByteOf(request);
    return first >= kFaultyChunk * part && first < (kFaultyChunk + 1) * part;
}

using Change = std::function<void(TestRoute &)>;

// The faulty transfer's first `times` answers get `change` (every answer when `times` < 0).
TestRoute faultyRoute(qint64 size, int times, Change change)
{
    TestRoute route;
    // The seed follows from the size, 88 for the single size and 77 for the chunked one, so the
    // same size gives the same body on each run.
    route.body = testBytes(size, quint32(size % 89 + 5));
    route.etag = "\"v1\"";
    // Shared, because the lambda and the route are copied into the test data and the server, and
    // all copies must count as one. Atomic, so the count holds even if answers are made in
    // parallel. A route whose faults are used up stays healthy from then on.
    auto seen = std::make_shared<std::atomic<int>>(0);
    route.perRequest = [=](const RecordedRequest &request, TestRoute &answer) {
        if (!isFaultyTransfer(request, size))
            return;
        // `fetch_add` gives the count before adding: with `times` 1 the first faulty transfer sees
        // 0 and gets the change, the second sees 1 and is answered normally. A negative `times`
        // never touches the counter.
        if (times < 0 || seen->fetch_add(1) < times)
            change(answer);
    };
    return route;
}

// A manager that retries over the test's connections and holds each wait until the test runs it.
class HeldRetryManager : public TestManager {
public:
    HeldRetryManager()
    {
        values.maxConnections = kConnections;
        values.autoRetryFailed = true;
        // Context and length are dropped, so no time passes by itself: a wait moves on only when
        // the test takes an entry from `held` and calls it. One entry is one tick of the
        // countdown, and running it may add the next.
        setRetryScheduler([this](QObject *, int, std::function<void()> work) { held.append(std::move(work)); });
    }
    QList<std::function<void()>> held;
};

SessionConfiguration shortIdleLimit()
{
    SessionConfiguration configuration = SessionConfiguration::defaults();
    configuration.transferIdleTimeout = 2;  // a stall of more than this fails the transfer
    return configuration;
}

// Runs every wait at once and keeps the seconds each wait would have taken.
struct InstantWaits {
    // Milliseconds, one entry for each call of the scheduler. A wait of several seconds comes as
    // several ticks, so the number of entries, not an entry's value, tells how long it was.
    QList<int> ticks;
    // The returned function points back to this object, so the object has to be there for as long
    // as waits are scheduled through it.
    RetryScheduler scheduler()
    {
        return [this](QObject *context, int milliseconds, std::function<void()> work) {
            ticks.append(milliseconds);
            // A zero timer still goes through the event loop, so the work runs after the
            // scheduler's caller has returned, and not at all if `context` is destroyed first.
            QTimer::singleShot(0, context, std::move(work));
        };
    }
};

}  // namespace

class AutoRetryTest : public QObject {
    Q_OBJECT
private slots:
    void init() { resetDownloads(); }

    void transientFailures_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<TestRoute>("route");
        QTest::addColumn<int>("retries");     // waits expected (for each faulty transfer, where the fault never ends)
        QTest::addColumn<QString>("message");  // empty: completes byte-identical
        // Less than a chunk's 787512 bytes, so the cut falls inside the body in both shapes.
        const auto dropMidBody = [](TestRoute &r) { r.dropAfterBytes = 150000; };
        const auto status = [](int code) { return [code](TestRoute &r) { r.status = code; }; };
        // 30 s of silence against the 2 s idle limit of `shortIdleLimit`: the transfer fails long
        // before the server would go on.
        const auto stall = [](TestRoute &r) { r.bodyStallAfterBytes = 100000, r.bodyStallMs = 30000; };
        const auto tooMany = [](TestRoute &r) {
            r.status = 429;
            r.extraHeaders.emplaceBack("Retry-After", "3");
        };
        // The same eight faults run over one connection and over chunks, where they hit just the
        // chunk `kFaultyChunk`.
        for (const auto &[shape, size] : {std::pair{"one connection", kSingleSize}, std::pair{"chunks", kChunkedSize}}) {
            const QString name = QString::fromLatin1(shape) + QStringLiteral(": ");
            QTest::newRow(qPrintable(name + "drop mid-body once")) << size << faultyRoute(size, 1, dropMidBody) << 1 << "";
            QTest::newRow(qPrintable(name + "drop mid-body three times")) << size << faultyRoute(size, 3, dropMidBody) << 3 << "";
            QTest::newRow(qPrintable(name + "stall past the idle limit")) << size << faultyRoute(size, 1, stall) << 1 << "";
            QTest::newRow(qPrintable(name + "503 twice")) << size << faultyRoute(size, 2, status(503)) << 2 << "";
            QTest::newRow(qPrintable(name + "429 with Retry-After")) << size << faultyRoute(size, 1, tooMany) << 1 << "";
            QTest::newRow(qPrintable(name + "503 every time")) << size << faultyRoute(size, -1, status(503)) << kMaxRetryAttempts
                                                          << "HTTP error 503";
            QTest::newRow(qPrintable(name + "404 not retried")) << size << faultyRoute(size, -1, status(404)) << 0 << "HTTP error 404";
            // Only the first answer is a 403, so a second try would succeed. Ending as failed
            // therefore shows that none was made.
            QTest::newRow(qPrintable(name + "403 not retried")) << size << faultyRoute(size, 1, status(403)) << 0 << "HTTP error 403";
        }
    }
    // One body for all rows: an empty `message` asks for a completed, byte-identical file, any
    // other for a failed download with that text and no file. The number of `retrying` events is
    // checked in both cases.
    void transientFailures()
    {
        QFETCH(qint64, size);
        QFETCH(TestRoute, route);
        QFETCH(int, retries);
        QFETCH(QString, message);
        TestHttpServer server;
        server.setRoute("/file.bin", route);
        TestManager manager(shortIdleLimit());
        manager.values.maxConnections = kConnections;
        manager.values.autoRetryFailed = true;
        InstantWaits waits;
        manager.setRetryScheduler(waits.scheduler());
        // Connected before the download is added, so the first retry can't be missed.
        EventRecorder events(manager);
        Download *download = addAndWait(manager, server.url("/file.bin"));
        QVERIFY(download);
        QVERIFY(waitUntilFinished(download, 120000));
        // A fault that never ends fails every transfer of the faulty range, and a range split before
        // its first answer came is two of them: each runs through its own tries.
        const QList<EngineEvent> waited = events.of(EngineEvent::retrying);
        // Each transfer that retries reports attempt 1 once, so these events count the transfers.
        // The floor of 1 keeps the expected number above zero when no retry was reported at all,
        // and the row then fails as it should.
        const qsizetype faultyTransfers = std::max<qsizetype>(
            1, std::count_if(waited.begin(), waited.end(), [](const EngineEvent &event) { return event.attempt == 1; }));
        // True just for the "503 every time" rows. With five tries and the faulty range split in
        // two, 2 × 5 = 10 waits are expected; the other rows must match `retries` exactly.
        const bool everyTry = !message.isEmpty() && retries == kMaxRetryAttempts;
        QCOMPARE(waited.size(), everyTry ? retries * faultyTransfers : retries);
        if (message.isEmpty()) {
            QVERIFY2(download->status() == DownloadStatus::completed, qPrintable(download->errorMessageText()));
            QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
            // Bytes fetched again after a fault must not be counted twice.
            QCOMPARE(download->downloadedBytes(), size);
        } else {
            QCOMPARE(download->status(), DownloadStatus::failed);
            QCOMPARE(download->errorMessageText(), message);
            QVERIFY(!QFileInfo::exists(download->destinationPath()));
        }
        // Holds for both outcomes: the countdown text may not outlive the waiting.
        QVERIFY(download->retryMessage().isEmpty());
        if (size > kSingleSize) {
            // Only the faulty chunk was asked for again; every other range went out once.
            const qint64 part = size / kConnections;
            for (int chunk = 0; chunk < kConnections; ++chunk) {
                // The faulty chunk is asked for more than once by design. The others start at 0,
                // 787512 and 2362536.
                if (chunk == kFaultyChunk)
                    continue;
                int asked = 0;
                for (const RecordedRequest &request : server.requestsFor("/file.bin"))
                    asked += isTransfer(request) && firstByteOf(request) == chunk * part;
                // The count binds only the rows that complete; a download that ends in failure is
                // let off.
                QVERIFY2(asked == 1 || !message.isEmpty(), qPrintable(QString("chunk %1 asked %2 times").arg(chunk).arg(asked)));
            }
        }
        manager.cancelDownload(download);
    }

    // The back-off doubles per attempt; a server's Retry-After is honoured.
    void waitsGrowAndHonourRetryAfter_data()
    {
        QTest::addColumn<TestRoute>("route");
        QTest::addColumn<QList<int>>("seconds");
        QTest::newRow("503 every time: 1, 2, 4, 8, 16 s")
            << faultyRoute(kSingleSize, -1, [](TestRoute &r) { r.status = 503; }) << QList<int>{1, 2, 4, 8, 16};
        QTest::newRow("429 with Retry-After 3 s")
            << faultyRoute(kSingleSize, 1, [](TestRoute &r) {
                   r.status = 429;
                   r.extraHeaders.emplaceBack("Retry-After", "3");
               })
            << QList<int>{3};
    }
    // The single size keeps all waits in one transfer, so the events come in attempt order and can
    // be compared by index. Waits of several chunks would mix.
    void waitsGrowAndHonourRetryAfter()
    {
        QFETCH(TestRoute, route);
        QFETCH(QList<int>, seconds);
        TestHttpServer server;
        server.setRoute("/file.bin", route);
        TestManager manager;
        manager.values.autoRetryFailed = true;
        InstantWaits waits;
        manager.setRetryScheduler(waits.scheduler());
        EventRecorder events(manager);
        Download *download = addAndWait(manager, server.url("/file.bin"));
        QVERIFY(download);
        QVERIFY(waitUntilFinished(download));
        const QList<EngineEvent> retries = events.of(EngineEvent::retrying);
        // Returns from the test on a mismatch, which also keeps `retries[i]` below within bounds.
        QCOMPARE(retries.size(), seconds.size());
        int total = 0;
        for (int i = 0; i < seconds.size(); ++i) {
            QVERIFY2(retries[i].seconds == seconds[i] && retries[i].attempt == i + 1, qPrintable(eventLogLine(retries[i])));
            total += seconds[i];
        }
        // One tick of a second per second waited.
        QCOMPARE(waits.ticks.size(), total);
        QVERIFY(std::all_of(waits.ticks.begin(), waits.ticks.end(), [](int ms) { return ms == 1000; }));
    }

    // While it waits the row says so, counting down; then the download goes on.
    void theRecordSaysItIsRetrying()
    {
        TestHttpServer server;
        const TestRoute route = faultyRoute(kSingleSize, 1, [](TestRoute &r) { r.status = 503; });
        server.setRoute("/file.bin", route);
        HeldRetryManager manager;
        QList<std::function<void()>> &held = manager.held;
        Download *download = addAndWait(manager, server.url("/file.bin"));
        QVERIFY(download);
        QTRY_COMPARE_WITH_TIMEOUT(download->retryMessage(), QStringLiteral("Retrying in 1 s (attempt 1 of 5)"), 30000);
        // Waiting is not a state of its own: the download still counts as downloading, and only
        // the message tells the two apart.
        QCOMPARE(download->status(), DownloadStatus::downloading);
        QCOMPARE(held.size(), 1);
        // The entry is taken out before it is called, because the call may append to the same
        // list. The wait is 1 s long, so this one tick ends it.
        held.takeFirst()();
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::completed);
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
        QVERIFY(download->retryMessage().isEmpty());
    }

    // A pause during the wait holds the retry; the resume starts the waiting chunk again.
    void aPauseDuringTheWaitHoldsTheRetry()
    {
        TestHttpServer server;
        TestRoute route = faultyRoute(kChunkedSize, 1, [](TestRoute &r) { r.status = 503; });
        // Slowed down so that the download is still under way when the pause comes.
        route.bytesPerSecond = 800000;
        server.setRoute("/file.bin", route);
        HeldRetryManager manager;
        QList<std::function<void()>> &held = manager.held;
        Download *download = addAndWait(manager, server.url("/file.bin"));
        QVERIFY(download);
        QTRY_VERIFY_WITH_TIMEOUT(!held.isEmpty(), 30000);
        manager.pauseDownload(download);
        QVERIFY(download->retryMessage().isEmpty());
        held.takeFirst()();  // a wait that ends while paused starts nothing
        QCOMPARE(download->status(), DownloadStatus::paused);
        // The one held tick is spent and the test runs no other, so the resume itself has to start
        // the chunk again. The route's single fault is used up, and this time the chunk gets a
        // normal answer.
        manager.resumeDownload(download);
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::completed);
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
    }

    // A chunk waiting to try again keeps its connection: the free ones take over ranges of the
    // others, never more of them than the connections. The retry goes on from the chunk's bytes
    // in the partial file.
    void aWaitingChunkKeepsItsConnection()
    {
        TestHttpServer server;
        TestRoute route = faultyRoute(kChunkedSize, 1, [](TestRoute &r) { r.dropAfterBytes = 150000; });
        route.bytesPerSecond = 2000000;
        server.setRoute("/file.bin", route);
        HeldRetryManager manager;
        QList<std::function<void()>> &held = manager.held;
        Download *download = addAndWait(manager, server.url("/file.bin"));
        QVERIFY(download);
        int mostTasks = 0;
        QTimer sampler;
        // Samples the number of chunk tasks every 2 ms and keeps the highest. The job is looked up
        // each time and may be null, as when the download has none.
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            if (const DownloadJob *job = manager.job(download->id()))
                mostTasks = std::max(mostTasks, job->chunkTaskCount());
        });
        sampler.start(2);
        QTRY_VERIFY_WITH_TIMEOUT(!held.isEmpty(), 30000);
        // Starts the high mark afresh: before the fault all four connections were rightly in use,
        // and that must not count against the limit of three while the chunk waits.
        mostTasks = manager.job(download->id())->chunkTaskCount();
        // Everything but the waiting chunk's rest comes in on the three connections left.
        const auto othersDone = [&] {
            // Finished ranges may be split further, so the list is read anew on each poll. The
            // check relies on the faulty chunk keeping its index, whatever pieces are added for
            // the others.
            const QList<DownloadChunk> chunks = download->chunks();
            for (int index = 0; index < chunks.size(); ++index)
                if (index != kFaultyChunk && !chunks[index].isComplete)
                    return false;
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(othersDone(), 30000);
        QVERIFY2(mostTasks <= kConnections - 1, qPrintable(QString::number(mostTasks)));
        // A copy from before the retry: its start and byte count tell below where the retry had to
        // begin.
        const DownloadChunk waiting = download->chunks().at(kFaultyChunk);
        QVERIFY(waiting.downloadedBytes > 0 && !waiting.isComplete);
        // The countdown goes on a tick at a time until the chunk starts again.
        QTRY_VERIFY_WITH_TIMEOUT([&] {
            // Each poll runs the ticks held so far, including those a tick adds, and then lets the
            // event loop work. It ends when the status leaves downloading, completed or not; the
            // next lines tell which.
            while (!held.isEmpty())
                held.takeFirst()();
            return download->status() != DownloadStatus::downloading;
        }(), 30000);
        sampler.stop();
        QCOMPARE(download->status(), DownloadStatus::completed);
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
        // With the waiting chunk running again all four may be busy, but a range taken over in the
        // meantime must not make it five.
        QVERIFY(mostTasks <= kConnections);
        // If 150000 bytes of the chunk were saved, the request has to start at 1575024 + 150000 =
        // 1725024. A retry from the chunk's first byte would leave this at 0.
        int resumedAt = 0;
        for (const RecordedRequest &request : server.requestsFor("/file.bin"))
            resumedAt += isTransfer(request) && firstByteOf(request) == waiting.startByte + waiting.downloadedBytes;
        QCOMPARE(resumedAt, 1);
    }

    // Off: the first failure fails the download, as it always did.
    void offFailsAtTheFirstFailure()
    {
        TestHttpServer server;
        // The fault comes once, so a retry would have saved the download. One dropped chunk is
        // enough to fail the whole of it.
        server.setRoute("/file.bin", faultyRoute(kChunkedSize, 1, [](TestRoute &r) { r.dropAfterBytes = 1000; }));
        TestManager manager;
        manager.values.maxConnections = kConnections;
        manager.values.autoRetryFailed = false;
        EventRecorder events(manager);
        Download *download = addAndWait(manager, server.url("/file.bin"));
        QVERIFY(download);
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::failed);
        QCOMPARE(download->errorMessageText(), QStringLiteral("The network connection was lost."));
        QVERIFY(!events.has(EngineEvent::retrying));
    }

    // Errors that carry no HTTP answer have status 0. With `badServerResponse` the code alone
    // doesn't decide, the status does.
    void whatIsTransient_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("transient");
        QTest::newRow("lost connection") << int(TransferError::networkConnectionLost) << 0 << true;
        QTest::newRow("timed out") << int(TransferError::timedOut) << 0 << true;
        QTest::newRow("stalled") << int(TransferError::stalled) << 0 << true;
        QTest::newRow("refused") << int(TransferError::cannotConnectToHost) << 0 << true;
        for (int status : {408, 429, 500, 502, 503, 504})
            QTest::newRow(qPrintable(QString("HTTP %1").arg(status))) << int(TransferError::badServerResponse) << status << true;
        // Not each 5xx is worth another try: 501 stands here, while 500, 502, 503 and 504 are in
        // the list above.
        for (int status : {400, 401, 403, 404, 410, 416, 501})
            QTest::newRow(qPrintable(QString("HTTP %1").arg(status))) << int(TransferError::badServerResponse) << status << false;
        QTest::newRow("disk full") << int(TransferError::cannotWriteToFile) << 0 << false;
        QTest::newRow("refused scheme") << int(TransferError::unsupportedURL) << 0 << false;
        QTest::newRow("TLS") << int(TransferError::secureConnectionFailed) << 0 << false;
        QTest::newRow("ranges ignored") << int(TransferError::rangeIgnored) << 0 << false;
        QTest::newRow("changed file") << int(TransferError::resourceChanged) << 0 << false;
    }
    void whatIsTransient()
    {
        QFETCH(int, code);
        QFETCH(int, status);
        QFETCH(bool, transient);
        TransferError error;
        error.code = code;
        error.httpStatus = status;
        QCOMPARE(isTransientFailure(error), transient);
    }

    // -1 means there is no usable value, which is not the same as 0, no wait left. Against the
    // fixed 08:49:37 the date ahead is 30 s off; the one gone by is 37 s back and gives 0, not a
    // negative number.
    void retryAfterValues_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("seconds");
        QTest::newRow("seconds") << QByteArray("120") << 120;
        QTest::newRow("spaces") << QByteArray(" 7 ") << 7;
        QTest::newRow("date ahead") << QByteArray("Sun, 06 Nov 1994 08:50:07 GMT") << 30;
        QTest::newRow("date gone by") << QByteArray("Sun, 06 Nov 1994 08:49:00 GMT") << 0;
        QTest::newRow("absent") << QByteArray() << -1;
        QTest::newRow("garbage") << QByteArray("soon") << -1;
        QTest::newRow("negative") << QByteArray("-5") << -1;
    }
    void retryAfterValues()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, seconds);
        // The present is passed in, so the date rows don't depend on the clock. It is in UTC to
        // match the GMT of the header dates.
        const QDateTime now(QDate(1994, 11, 6), QTime(8, 49, 37), Qt::UTC);
        QCOMPARE(parseRetryAfter(value, now), seconds);
    }
};

KESTRIFY_TEST_GUILESS_MAIN(AutoRetryTest)
#include "tst_auto_retry.moc"
