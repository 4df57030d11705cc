// A connection the server stops answering while it goes on sending on the host's other
// connections is closed and its range asked again, from the first byte not in, on another
// connection: for a chunk of a segmented download and for the one connection of a small file
// beside other downloads of its host. No retry is counted for it. A download alone on its host
// whose connection stalls is left to the idle limit; so is one replaced too often in a row.
#include "EngineFixture.h"

#include <QMutex>

namespace {
constexpr int patience = 120000;
constexpr int kForever = 600000;  // a stall no test outlasts

// The one answer the server holds: the range it was asked for and how much of it went out.
struct HeldAnswer {
    QMutex mutex;
    bool taken = false;
    QByteArray range;  // the Range it answered, empty: none
};

// `route` with its `nth` GET (from 0) held after `after` body bytes, for as long as the test lasts.
TestRoute holdingOneGet(TestRoute route, int nth, int after, std::shared_ptr<HeldAnswer> held)
{
    auto gets = std::make_shared<std::atomic<int>>(0);
    route.perRequest = [gets, nth, after, held](const RecordedRequest &request, TestRoute &answer) {
        if (request.method != "GET" || gets->fetch_add(1) != nth)
            return;
        QMutexLocker lock(&held->mutex);
        held->taken = true;
        held->range = request.header("Range");
        answer.bodyStallAfterBytes = after;
        answer.bodyStallMs = kForever;
    };
    return route;
}

// The first byte a Range asks for ("bytes=N-" or "bytes=N-M"); 0 for none.
qint64 firstAsked(const QByteArray &range)
{
    if (!range.startsWith("bytes="))
        return 0;
    return range.mid(6, range.indexOf('-') - 6).toLongLong();
}

bool askedFrom(const QList<RecordedRequest> &requests, qint64 first)
{
    for (const RecordedRequest &request : requests)
        if (request.method == "GET" && request.hasHeader("Range") && firstAsked(request.header("Range")) == first)
            return true;
    return false;
}
}  // namespace

class TestStallReplacement : public QObject {
    Q_OBJECT
private slots:
    void init() { resetDownloads(); }
    void aStalledChunkIsAskedAgainOnAnotherConnection_data();
    void aStalledChunkIsAskedAgainOnAnotherConnection();
    void aStalledSmallFileBesideOthersOfItsHostIsAskedAgain_data();
    void aStalledSmallFileBesideOthersOfItsHostIsAskedAgain();
    void aDownloadAloneOnItsHostIsLeftToTheIdleLimit_data();
    void aDownloadAloneOnItsHostIsLeftToTheIdleLimit();
    void oneReplacedTooOftenInARowIsLeftToTheIdleLimit();
};

void TestStallReplacement::aStalledChunkIsAskedAgainOnAnotherConnection_data()
{
    QTest::addColumn<int>("after");  // body bytes of the held answer before it stops
    QTest::newRow("stops mid-body") << 100000;
    QTest::newRow("stops before its first body byte") << 0;
}

void TestStallReplacement::aStalledChunkIsAskedAgainOnAnotherConnection()
{
    QFETCH(int, after);
    TestHttpServer server;
    TestRoute route;
    route.body = testBytes(4 * 1024 * 1024, 51);
    route.etag = "\"v1\"";
    route.bytesPerSecond = 1000000;  // the other connections go on sending for about a second
    auto held = std::make_shared<HeldAnswer>();
    server.setRoute("/big.bin", holdingOneGet(route, 1, after, held));
    TestManager manager;  // the default idle limit: a minute
    EventRecorder events(manager);
    Download *download = addAndWait(manager, server.url("/big.bin"));
    QVERIFY(download);
    QVERIFY(waitUntilFinished(download, patience));
    QVERIFY2(download->status() == DownloadStatus::completed, qPrintable(download->errorMessageText() + events.lines()));
    QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
    QVERIFY(download->chunkCount() > 1);

    const QList<EngineEvent> replaced = events.of(EngineEvent::stalledConnectionReplaced);
    QCOMPARE(replaced.size(), 1);
    QVERIFY(replaced[0].chunk >= 0);
    QCOMPARE(replaced[0].name, download->filename());
    // No try was used up.
    QCOMPARE(events.count(EngineEvent::retrying), 0);
    // The range goes on from the first byte not in, with the version the others are of.
    QMutexLocker lock(&held->mutex);
    QVERIFY(held->taken);
    const qint64 next = firstAsked(held->range) + after;
    QVERIFY2(askedFrom(server.requestsFor("/big.bin"), next), qPrintable(QString::number(next)));
    for (const RecordedRequest &request : server.requestsFor("/big.bin"))
        if (request.method == "GET")
            QCOMPARE(request.header("If-Range"), QByteArray("\"v1\""));
    // The stuck connection was closed, not kept for a later request.
    QTRY_COMPARE_WITH_TIMEOUT(server.answersCutShort(), 1, patience);
}

void TestStallReplacement::aStalledSmallFileBesideOthersOfItsHostIsAskedAgain_data()
{
    QTest::addColumn<int>("after");
    QTest::newRow("stops mid-body") << 100000;
    QTest::newRow("stops before its first body byte") << 0;
}

void TestStallReplacement::aStalledSmallFileBesideOthersOfItsHostIsAskedAgain()
{
    QFETCH(int, after);
    TestHttpServer server;
    const QStringList names{"a.bin", "b.bin", "c.bin"};
    QList<QByteArray> bodies;
    auto held = std::make_shared<HeldAnswer>();
    for (int i = 0; i < names.size(); ++i) {
        TestRoute route;
        route.body = testBytes(1000000, quint32(60 + i));  // one connection each
        route.bytesPerSecond = 400000;  // the others send for more than two seconds
        bodies.append(route.body);
        const QByteArray path = names[i].toUtf8().prepend('/');
        server.setRoute(path, i == 1 ? holdingOneGet(route, 0, after, held) : route);
    }
    TestManager manager;
    EventRecorder events(manager);
    QList<Download *> downloads;
    for (const QString &name : names) {
        downloads.append(addAndWait(manager, server.url(QLatin1Char('/') + name)));
        QVERIFY(downloads.last());
    }
    for (int i = 0; i < downloads.size(); ++i) {
        QVERIFY(waitUntilFinished(downloads[i], patience));
        QVERIFY2(downloads[i]->status() == DownloadStatus::completed,
                 qPrintable(downloads[i]->errorMessageText() + events.lines()));
        QCOMPARE(sha256OfFile(downloads[i]->destinationPath()), sha256OfBytes(bodies[i]));
        QCOMPARE(downloads[i]->chunkCount(), 0);
    }
    const QList<EngineEvent> replaced = events.of(EngineEvent::stalledConnectionReplaced);
    QCOMPARE(replaced.size(), 1);
    QCOMPARE(replaced[0].download, downloads[1]->id());
    QCOMPARE(replaced[0].chunk, -1);
    QCOMPARE(events.count(EngineEvent::retrying), 0);
    // Asked again from the bytes in (none in: the whole body again).
    const QList<RecordedRequest> gets = [&] {
        QList<RecordedRequest> found;
        for (const RecordedRequest &request : server.requestsFor("/b.bin"))
            if (request.method == "GET")
                found.append(request);
        return found;
    }();
    QCOMPARE(gets.size(), 2);
    QCOMPARE(gets[1].header("Range"), after > 0 ? "bytes=" + QByteArray::number(after) + '-' : QByteArray());
    QTRY_COMPARE_WITH_TIMEOUT(server.answersCutShort(), 1, patience);
}

void TestStallReplacement::aDownloadAloneOnItsHostIsLeftToTheIdleLimit_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("after");
    QTest::newRow("one connection, mid-body") << qint64(600000) << 100000;
    QTest::newRow("one connection, before its first body byte") << qint64(600000) << 0;
}

void TestStallReplacement::aDownloadAloneOnItsHostIsLeftToTheIdleLimit()
{
    QFETCH(qint64, size);
    QFETCH(int, after);
    TestHttpServer server;
    TestRoute route;
    route.body = testBytes(size, 70);
    route.bodyStallAfterBytes = after;
    route.bodyStallMs = kForever;
    server.setRoute("/alone.bin", route);
    SessionConfiguration configuration = SessionConfiguration::defaults();
    configuration.transferIdleTimeout = 8;  // longer than the stall window: a replacement could come first
    TestManager manager(configuration);
    EventRecorder events(manager);
    Download *download = addAndWait(manager, server.url("/alone.bin"));
    QVERIFY(download);
    QVERIFY(waitUntilFinished(download, patience));
    QCOMPARE(download->status(), DownloadStatus::failed);
    QCOMPARE(download->errorMessageText(), QStringLiteral("The server stopped sending (after 1 try)"));
    QVERIFY(!QFileInfo::exists(download->destinationPath()));
    QVERIFY2(!events.has(EngineEvent::stalledConnectionReplaced), qPrintable(events.lines()));
    QCOMPARE(server.requestsFor("/alone.bin").size(), 2);  // the probe and the one GET
}

void TestStallReplacement::oneReplacedTooOftenInARowIsLeftToTheIdleLimit()
{
    TestHttpServer server;
    // Two downloads that keep sending for far longer than the replacements take...
    QList<QByteArray> bodies;
    for (const QByteArray &path : {QByteArray("/a.bin"), QByteArray("/c.bin")}) {
        TestRoute route;
        route.body = testBytes(1900000, quint32(80 + bodies.size()));
        route.bytesPerSecond = 20000;  // about a minute and a half
        bodies.append(route.body);
        server.setRoute(path, route);
    }
    // ... and one whose every answer stops before its first body byte.
    TestRoute stuck;
    stuck.body = testBytes(500000, 82);
    stuck.bodyStallAfterBytes = 0;
    stuck.bodyStallMs = kForever;
    server.setRoute("/b.bin", stuck);
    SessionConfiguration configuration = SessionConfiguration::defaults();
    configuration.transferIdleTimeout = 8;
    TestManager manager(configuration);
    EventRecorder events(manager);
    Download *a = addAndWait(manager, server.url("/a.bin"));
    Download *b = addAndWait(manager, server.url("/b.bin"));
    Download *c = addAndWait(manager, server.url("/c.bin"));
    QVERIFY(a && b && c);
    QVERIFY(waitUntilFinished(b, patience));
    QCOMPARE(b->status(), DownloadStatus::failed);
    QCOMPARE(b->errorMessageText(), QStringLiteral("The server stopped sending (after 1 try)"));
    QCOMPARE(events.count(EngineEvent::stalledConnectionReplaced, ofDownload(b)), ChunkScheduler::kMostReplacementsInARow);
    QCOMPARE(events.count(EngineEvent::retrying), 0);
    // The others, which kept receiving, were never taken for stalled.
    QVERIFY(!events.has(EngineEvent::stalledConnectionReplaced, ofDownload(a)));
    QVERIFY(!events.has(EngineEvent::stalledConnectionReplaced, ofDownload(c)));
    manager.cancelDownload(a);
    manager.cancelDownload(c);
}

KESTRIFY_TEST_GUILESS_MAIN(TestStallReplacement)
#include "tst_stall_replacement.moc"
