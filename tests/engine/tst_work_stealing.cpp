// Free connections take over the second half of a slow range: the file stays byte-identical,
// the chunk list grows, and the number of connections stays within the setting.
#include "EngineFixture.h"

#include <numeric>

namespace {
constexpr qint64 kSize = 8 * 1024 * 1024;  // four chunks of 2 MiB

// The first range is slow; every range split off it later is served at full speed.
TestRoute slowFirstRange(quint32 seed, qint64 slowRate)
{
    TestRoute route;
    route.body = testBytes(kSize, seed);
    route.perRequest = [slowRate](const RecordedRequest &request, TestRoute &answer) {
        const QByteArray range = request.header("Range");
        if (range.startsWith("bytes=0-") && range != "bytes=0-0")
            answer.bytesPerSecond = slowRate;
    };
    return route;
}

bool firstChunkSplit(const EventRecorder &events)
{
    return events.has(EngineEvent::chunkSplit, [](const EngineEvent &event) { return event.chunk == 0; });
}

// The chunks cover the file once, in order.
void verifyPlanCoversFileOf(const QList<DownloadChunk> &chunks, qint64 size)
{
    QList<DownloadChunk> sorted = chunks;
    std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.startByte < b.startByte; });
    qint64 next = 0;
    for (const DownloadChunk &chunk : sorted) {
        QCOMPARE(chunk.startByte, next);
        next = chunk.endByte + 1;
    }
    QCOMPARE(next, size);
}

void verifyPlanCoversFile(const QList<DownloadChunk> &chunks) { verifyPlanCoversFileOf(chunks, kSize); }
}  // namespace

class WorkStealingTest : public QObject {
    Q_OBJECT
private slots:
    void init() { resetDownloads(); }

    void aSlowRangeIsTakenOverByFreeConnections()
    {
        TestHttpServer server;
        const TestRoute route = slowFirstRange(41, 512 * 1024);
        server.setRoute("/slow.bin", route);
        TestManager manager;
        EventRecorder events(manager);
        Download *download = addAndWait(manager, server.url("/slow.bin"));
        QVERIFY(download);
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::completed);
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
        QVERIFY2(download->chunks().size() > 4, qPrintable(events.lines()));
        QVERIFY(firstChunkSplit(events));
        verifyPlanCoversFile(download->chunks());
        for (const DownloadChunk &chunk : download->chunks())
            QVERIFY(chunk.isComplete && chunk.downloadedBytes == chunk.length());
        // The probe's connection may still be open beside the four of the transfer.
        QVERIFY2(server.peakConnections() <= manager.values.maxConnections + 1,
                 qPrintable(QString::number(server.peakConnections())));
        // Each range split off was asked for by one request of its own.
        QSet<QByteArray> ranges;
        for (const RecordedRequest &request : server.requestsFor("/slow.bin"))
            if (request.method == "GET" && request.header("Range") != "bytes=0-0")
                QVERIFY2(!std::exchange(ranges, ranges + QSet<QByteArray>{request.header("Range")}).contains(request.header("Range")),
                         request.header("Range").constData());
        QCOMPARE(filesIn(downloadsDir()), QStringList{"slow.bin"});
    }

    // Chunks are fetched in pieces of about 1 MiB, so piece boundaries fall inside every chunk's
    // body, and a free connection splits the slow chunk: each piece goes out on a connection kept
    // alive, and no split ever closes one.
    void piecesAndSplitsKeepTheirConnections_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("connections");
        QTest::newRow("four chunks of 2 MiB") << kSize << 4;
        QTest::newRow("odd size over three") << qint64(7 * 1024 * 1024 + 4321) << 3;
    }
    void piecesAndSplitsKeepTheirConnections()
    {
        QFETCH(qint64, size);
        QFETCH(int, connections);
        TestHttpServer server;
        TestRoute route;
        route.body = testBytes(size, 45);
        route.perRequest = [](const RecordedRequest &request, TestRoute &answer) {
            if (request.header("Range").startsWith("bytes=0-") && request.header("Range") != "bytes=0-0")
                answer.bytesPerSecond = 512 * 1024;
        };
        server.setRoute("/kept.bin", route);
        TestManager manager;
        manager.values.maxConnections = connections;
        EventRecorder events(manager);
        Download *download = addAndWait(manager, server.url("/kept.bin"));
        QVERIFY(download);
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::completed);
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
        QVERIFY2(firstChunkSplit(events), qPrintable(events.lines()));
        // An answer the engine cut is one still being sent when the server stops.
        server.stop();
        QSet<quint64> used;
        QMap<quint64, int> piecesOn;
        for (const RecordedRequest &request : server.requests()) {
            used.insert(request.connection);
            if (request.method == "GET" && request.header("Range") != "bytes=0-0")
                ++piecesOn[request.connection];
        }
        QString seen;
        for (auto it = piecesOn.cbegin(); it != piecesOn.cend(); ++it)
            seen += QString(" %1:%2").arg(it.key()).arg(it.value());
        // Every answer was sent whole, and every connection opened carried requests.
        QCOMPARE(server.answersCutShort(), 0);
        QCOMPARE(server.connectionsOpened(), int(used.size()));
        // The probe's connection beside the transfer's, never one more.
        QVERIFY2(server.connectionsOpened() <= connections + 1, qPrintable(seen));
        // More pieces than connections: later pieces went out on connections kept alive.
        const int pieces = std::accumulate(piecesOn.cbegin(), piecesOn.cend(), 0);
        QVERIFY2(pieces > int(piecesOn.size()), qPrintable(seen));
        verifyPlanCoversFileOf(download->chunks(), size);
    }

    void aConnectionFarSlowerThanTheOthersHandsItsRangeOn()
    {
        constexpr qint64 size = 32 * 1024 * 1024;  // four ranges of 8 MiB, 8 s each at the common pace
        TestHttpServer server;
        TestRoute route;
        route.body = testBytes(size, 43);
        route.bytesPerSecond = 1024 * 1024;
        route.perRequest = [](const RecordedRequest &request, TestRoute &answer) {
            const QByteArray range = request.header("Range");
            if (range.startsWith("bytes=0-") && range != "bytes=0-0")
                answer.bytesPerSecond = 32 * 1024;
        };
        server.setRoute("/pace.bin", route);
        TestManager manager;
        EventRecorder events(manager);
        Download *download = addAndWait(manager, server.url("/pace.bin"));
        QVERIFY(download);
        QVERIFY(waitUntilFinished(download, 120000));
        QCOMPARE(download->status(), DownloadStatus::completed);
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
        QVERIFY2(events.has(EngineEvent::slowChunkHandedOn, [](const EngineEvent &event) { return event.chunk == 0; }),
                 qPrintable(events.lines()));
        QVERIFY(download->chunks().size() > 4);
        QCOMPARE(download->chunks().at(0).length(), download->chunks().at(0).downloadedBytes);
        QString connections;
        for (const RecordedRequest &request : server.requestsFor("/pace.bin"))
            connections += QString(" %1:%2").arg(request.connection).arg(QString(request.header("Range")));
        QVERIFY2(server.peakConnections() <= manager.values.maxConnections + 1,
                 qPrintable(QString::number(server.peakConnections()) + connections));
        // The slow connection finished what it was receiving: no answer was cut.
        server.stop();
        QCOMPARE(server.answersCutShort(), 0);
    }

    void everyFreeConnectionTakesPartOfTheLastRange()
    {
        TestHttpServer server;
        TestRoute route;
        route.body = testBytes(kSize, 44);
        // Everything in the first chunk's range comes slowly, wherever a request starts in it.
        route.perRequest = [](const RecordedRequest &request, TestRoute &answer) {
            const QByteArray range = request.header("Range");
            if (!range.startsWith("bytes=") || range == "bytes=0-0")
                return;
            const qint64 first = range.mid(6, range.indexOf('-') - 6).toLongLong();
            if (first < kSize / 4)
                answer.bytesPerSecond = 64 * 1024;
        };
        server.setRoute("/last.bin", route);
        TestManager manager;
        EventRecorder events(manager);
        Download *download = addAndWait(manager, server.url("/last.bin"));
        QVERIFY(download);
        const DownloadJob *job = manager.job(download->id());
        // The three fast ranges end together; the connections they free all go to the slow one.
        QVERIFY2(QTest::qWaitFor([&] {
            const QList<DownloadChunk> chunks = download->chunks();
            return chunks.size() >= 4 && chunks[1].isComplete && chunks[2].isComplete && chunks[3].isComplete &&
                   job->chunkTaskCount() == manager.values.maxConnections;
        }, 30000), qPrintable(events.lines()));
        QVERIFY(download->chunks().size() >= 7);
        verifyPlanCoversFile(download->chunks());
        manager.cancelDownload(download);
        QTRY_COMPARE_WITH_TIMEOUT(filesIn(downloadsDir()), QStringList(), 30000);
    }

    void stoppedInTheMiddleOfASplit_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("pause and resume") << false;
        QTest::newRow("cancel") << true;
    }
    void stoppedInTheMiddleOfASplit()
    {
        QFETCH(bool, cancel);
        TestHttpServer server;
        const TestRoute route = slowFirstRange(42, 128 * 1024);
        server.setRoute("/mid.bin", route);
        TestManager manager;
        EventRecorder events(manager);
        Download *download = addAndWait(manager, server.url("/mid.bin"));
        QVERIFY(download);
        QVERIFY(QTest::qWaitFor([&] { return firstChunkSplit(events); }, 30000));
        if (cancel) {
            const QString partial = manager.job(download->id())->partialPath();
            manager.cancelDownload(download);
            QTRY_VERIFY_WITH_TIMEOUT(filesIn(downloadsDir()).isEmpty(), 30000);
            QVERIFY(!QFileInfo::exists(partial));
            QVERIFY(leftovers(manager, download).isEmpty());
            return;
        }
        manager.pauseDownload(download);
        QCOMPARE(download->status(), DownloadStatus::paused);
        manager.resumeDownload(download);
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::completed);
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
        QVERIFY(download->chunks().size() > 4);
        verifyPlanCoversFile(download->chunks());
        QCOMPARE(filesIn(downloadsDir()), QStringList{"mid.bin"});
    }
};

KESTRIFY_TEST_GUILESS_MAIN(WorkStealingTest)
#include "tst_work_stealing.moc"
