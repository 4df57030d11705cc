// Downloads over several ranged connections: the plan, the requests, the join, and their failures.
#include "EngineFixture.h"

#include <QMutex>
#include <sys/stat.h>

namespace {
// The size is 3158073 bytes, which neither 4 nor 16 divides evenly, so the plan has to place a
// remainder. A quarter is 789518 bytes, with one byte left over.
constexpr qint64 kSize = 3 * 1024 * 1024 + 12345;

TestRoute bigRoute(quint32 seed = 1)
{
    TestRoute route;
    route.body = testBytes(kSize, seed);
    return route;
}

QList<RecordedRequest> chunkRequests(const TestHttpServer &server, const QByteArray &path)
{
    // The GET for "bytes=0-0" is left out because it is a probe for range support, not a chunk. A
    // GET without any Range stays in, since that is how a download over one connection may ask for
    // the file.
    QList<RecordedRequest> result;
    for (const RecordedRequest &request : server.requestsFor(path))
        if (request.method == "GET" && request.header("Range") != "bytes=0-0")
            result.append(request);
    return result;
}
}  // namespace

// End-to-end tests that run a real manager against a local HTTP server. A test sets up routes,
// adds a download, waits for it to finish and then looks at the file's hash, the recorded events
// and the requests the server saw. Faults are made by a route's perRequest hook, which changes the
// answer to a single request. Free connections may split a range further while a download runs, so
// request counts are mostly lower bounds and ranges are checked as subsets.
class SegmentedTransferTest : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls this before each test and each data row. The tests that compare the whole
    // folder listing count on no file being left from an earlier one.
    void init() { resetDownloads(); }

    void segmentedDownloadIsByteIdentical_data()
    {
        QTest::addColumn<int>("connections");
        QTest::newRow("4") << 4;
        QTest::newRow("16") << 16;
        // One connection still goes through the plan: it has a single chunk, and segmentedStarted
        // reports a count of 1.
        QTest::newRow("1") << 1;
    }
    void segmentedDownloadIsByteIdentical()
    {
        QFETCH(int, connections);
        TestHttpServer server;
        const TestRoute route = bigRoute(2);
        server.setRoute("/big.bin", route);
        TestManager manager;
        // The limit is set before the download is added, because the plan is made from it and is
        // already there when addAndWait returns.
        manager.values.maxConnections = connections;
        EventRecorder events(manager);
        Download *download = addAndWait(manager, server.url("/big.bin"));
        QVERIFY(download);
        // The plan is counted before the wait, while it should still have one chunk per
        // connection; ranges split off later would add to it.
        QCOMPARE(download->chunks().size(), connections);
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::completed);
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
        QCOMPARE(download->downloadedBytes(), kSize);
        QVERIFY(events.has(EngineEvent::segmentedStarted, [&](const EngineEvent &e) { return e.count == connections; }));
        // Each chunk of the plan started once (ranges split off later are chunks of their own).
        QCOMPARE(events.count(EngineEvent::chunkStarted, [&](const EngineEvent &e) { return e.chunk < connections; }), connections);
        QCOMPARE(events.count(EngineEvent::allChunksComplete, ofDownload(download)), 1);
        QVERIFY(leftovers(manager, download).isEmpty());
        // The expected count is -1 and not 0 once the download has ended; the failing case further
        // down expects the same.
        QCOMPARE(manager.job(download->id())->chunkTaskCount(), -1);
        for (const DownloadChunk &chunk : download->chunks())
            QVERIFY(chunk.isComplete);
        QCOMPARE(filesIn(downloadsDir()), QStringList{"big.bin"});
        QVERIFY(download->finalURL().isEmpty());  // nothing redirected
    }

    void chunkRequestsCarryRangeCookiesAndHeaders()
    {
        TestHttpServer server;
        server.setRoute("/h.bin", bigRoute());
        TestManager manager;
        Download *download = addAndWait(manager, server.url("/h.bin"), "sid=42", {{"Referer", "https://r.example/"}});
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::completed);
        // The plan's four ranges, and any split off later by a free connection, carry them all.
        const QList<RecordedRequest> requests = chunkRequests(server, "/h.bin");
        // The manager's own connection limit is left alone here, and the plan then has four
        // chunks. More requests than that are fine, fewer would mean a part of the plan was never
        // asked for.
        QVERIFY(requests.size() >= 4);
        QSet<QByteArray> ranges;
        for (const RecordedRequest &request : requests) {
            ranges.insert(request.header("Range"));
            QCOMPARE(request.header("Cookie"), QByteArray("sid=42"));
            QCOMPARE(request.header("Referer"), QByteArray("https://r.example/"));
            // Ranges count bytes of the encoded body, so a compressed answer would put the pieces
            // at the wrong offsets. Asking for identity keeps offsets in the request and in the
            // file the same.
            QCOMPARE(request.header("Accept-Encoding"), QByteArray("identity"));
        }
        // With c = 789518 the ranges are 0-789517, 789518-1579035, 1579036-2368553 and
        // 2368554-3158072. The last one runs to the end of the file and so takes the byte left
        // over by the division.
        const qint64 c = kSize / 4;
        // QSet::contains with a set asks whether all its members are present, so additional ranges
        // from later splits do not fail the test.
        QVERIFY(ranges.contains(QSet<QByteArray>{QString("bytes=0-%1").arg(c - 1).toUtf8(),
                                                 QString("bytes=%1-%2").arg(c).arg(2 * c - 1).toUtf8(),
                                                 QString("bytes=%1-%2").arg(2 * c).arg(3 * c - 1).toUtf8(),
                                                 QString("bytes=%1-%2").arg(3 * c).arg(kSize - 1).toUtf8()}));
    }

    // A caller's Range is dropped: every chunk asks for its own range and the file is whole.
    void aStoredRangeHeaderNeverReplacesTheChunksOwn()
    {
        TestHttpServer server;
        TestRoute route = bigRoute();
        server.setRoute("/r.bin", route);
        TestManager manager;
        Download *download = addAndWait(manager, server.url("/r.bin"), {}, {{"Range", "bytes=0-99"}});
        QCOMPARE(download->chunks().size(), 4);
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::completed);
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
        QSet<QByteArray> ranges;
        for (const RecordedRequest &request : chunkRequests(server, "/r.bin"))
            ranges.insert(request.header("Range"));
        const qint64 c = kSize / 4;
        // If the stored header won, the server would be asked for the first 100 bytes, whichever
        // chunk was asking.
        QVERIFY(!ranges.contains("bytes=0-99"));
        // The plan's four, and any split off later by a free connection.
        QVERIFY(ranges.contains(QSet<QByteArray>{QString("bytes=0-%1").arg(c - 1).toUtf8(),
                                           QString("bytes=%1-%2").arg(c).arg(2 * c - 1).toUtf8(),
                                           QString("bytes=%1-%2").arg(2 * c).arg(3 * c - 1).toUtf8(),
                                           QString("bytes=%1-%2").arg(3 * c).arg(kSize - 1).toUtf8()}));
    }

    void chunksFinishingOutOfOrderAreJoinedInOrder()
    {
        TestHttpServer server;
        TestRoute route = bigRoute(3);
        // The first chunk is the slowest, the last the fastest.
        route.perRequest = [](const RecordedRequest &request, TestRoute &answer) {
            // "bytes=0-0" also starts with "bytes=0-", so it is ruled out by name; otherwise the
            // probe could be delayed instead of the first chunk.
            if (request.header("Range").startsWith("bytes=0-") && request.header("Range") != "bytes=0-0")
                answer.headerDelayMs = 600;
        };
        server.setRoute("/o.bin", route);
        TestManager manager;
        EventRecorder events(manager);
        Download *download = addAndWait(manager, server.url("/o.bin"));
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::completed);
        const QList<EngineEvent> done = events.of(EngineEvent::chunkCompleted);
        // This gives the place of a chunk in the order of completion. A chunk that never completed
        // gives done.size(), which is why the check below tests chunk 3 against the size before
        // comparing the two.
        const auto doneAt = [&done](int chunk) {
            return std::find_if(done.begin(), done.end(), [chunk](const EngineEvent &e) { return e.chunk == chunk; }) - done.begin();
        };
        QVERIFY2(doneAt(3) < done.size() && doneAt(0) > doneAt(3), qPrintable(events.lines()));
        // The hash is what proves the join: pieces put together in the order they arrived would
        // have the right length but the wrong contents.
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
    }

    void redirectsAreFollowedOnceByTheProbe()
    {
        TestHttpServer server;
        const TestRoute route = bigRoute(11);
        server.setRoute("/file.bin", route);
        // The hops form a chain from /r1 over /r2 and /r3 to /file.bin, so the probe has three
        // redirects to follow before it reaches the body.
        for (const auto &[from, to] : {std::pair{"/r1", "/r2"}, std::pair{"/r2", "/r3"}, std::pair{"/r3", "/file.bin"}}) {
            TestRoute hop;
            hop.redirectTo = to;
            server.setRoute(from, hop);
        }
        TestManager manager;
        Download *download = addAndWait(manager, server.url("/r1"), "sid=1");
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::completed);
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
        // Each hop answered the probe alone; the chunks went straight to the end, with the cookie of that origin.
        for (const char *hop : {"/r1", "/r2", "/r3"})
            QCOMPARE(server.requestsFor(hop).size(), 1);
        // Without the resolved address being reused, four chunks would walk the chain again and
        // the hops would show more than one request each.
        const QList<RecordedRequest> chunks = chunkRequests(server, "/file.bin");
        QVERIFY(chunks.size() >= 4);
        for (const RecordedRequest &request : chunks)
            QCOMPARE(request.header("Cookie"), QByteArray("sid=1"));
        // The record tells where the hops ended, beside the URL it was given.
        QCOMPARE(download->url(), server.url("/r1"));
        QCOMPARE(download->finalURL(), server.url("/file.bin"));
    }

    void anExpiredResolvedUrlFallsBackToTheOriginal()
    {
        TestHttpServer server;
        const TestRoute route = bigRoute(12);
        // The probe is sent to a signed link that expires before the chunks come; asked again,
        // the original URL hands out a fresh one.
        TestRoute original;
        // The method tells the probe from the chunks: a HEAD is sent to /signed, anything later
        // that comes back with a GET is sent to /fresh.
        original.perRequest = [](const RecordedRequest &request, TestRoute &answer) {
            answer.redirectTo = request.method == "HEAD" ? "/signed" : "/fresh";
        };
        server.setRoute("/get", original);
        TestRoute signedLink = route;
        // HEAD still gets the normal answer, so the size is known and four chunks are planned from
        // this link before the first GET is turned away with 403.
        signedLink.perRequest = [](const RecordedRequest &request, TestRoute &answer) {
            if (request.method != "HEAD")
                answer.status = 403, answer.honourRanges = false;
        };
        server.setRoute("/signed", signedLink);
        server.setRoute("/fresh", route);
        TestManager manager;
        EventRecorder events(manager);
        Download *download = addAndWait(manager, server.url("/get"));
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::completed);
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
        // Each chunk went back once, and then asked the fresh link.
        for (int index = 0; index < 4; ++index)
            QCOMPARE(events.count(EngineEvent::resolvedUrlRefused,
                                  [index](const EngineEvent &e) { return e.chunk == index && e.status == 403; }), 1);
        // Exactly four means that each chunk tried the refused link once. A fifth request would
        // show a retry, or a range split off later, still going there.
        QCOMPARE(chunkRequests(server, "/signed").size(), 4);
        // Ranges split off later by free connections ask there too.
        QVERIFY(chunkRequests(server, "/fresh").size() >= 4);
        // The refused link is no longer where the download comes from.
        QVERIFY(download->finalURL().isEmpty());
    }

    void aServerIgnoringRangesFallsBackToOneConnection()
    {
        TestHttpServer server;
        TestRoute route = bigRoute(4);
        route.honourRanges = false;  // but still says Accept-Ranges: bytes
        server.setRoute("/norange.bin", route);
        TestManager manager;
        EventRecorder events(manager);
        Download *download = addAndWait(manager, server.url("/norange.bin"));
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::completed);
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
        // Several chunks can meet the same ignored range, but the fallback is one decision for the
        // whole download and is reported once.
        QCOMPARE(events.countNamed(EngineEvent::rangesIgnored, "norange.bin"), 1);
        // An empty list is how a download over one connection looks, so the plan must be gone and
        // not just marked as complete.
        QVERIFY(download->chunks().isEmpty());
        QVERIFY(leftovers(manager, download).isEmpty());
    }

    // A range refused or answered wrongly is no range at all: one connection goes on from the
    // first byte missing, and nothing of the bad answer reaches the file.
    void badRangeAnswersFallBackToOneConnection_data()
    {
        QTest::addColumn<TestRoute>("route");
        // The third chunk's own range; the one connection's "bytes=N-" is answered well.
        const QByteArray third = "bytes=" + QByteArray::number(2 * (kSize / 4)) + '-' + QByteArray::number(3 * (kSize / 4) - 1);
        // The hook captures the range and the change by value because it is kept in the data table
        // and runs long after this function has returned; references would dangle by then.
        auto onThirdChunk = [third](std::function<void(TestRoute &)> change) {
            TestRoute route = bigRoute(14);
            route.perRequest = [third, change](const RecordedRequest &request, TestRoute &answer) {
                if (request.header("Range") == third)
                    change(answer);
            };
            return route;
        };
        const QByteArray total = QByteArray::number(kSize);
        QTest::newRow("416") << onThirdChunk([total](TestRoute &r) {
            r.status = 416, r.honourRanges = false;
            r.extraHeaders.emplaceBack("Content-Range", "bytes */" + total);
        });
        // The answer has the right status but describes bytes 0-99. Writing it at the third
        // chunk's offset would damage the file, so the status alone must not be enough.
        QTest::newRow("206 with another range") << onThirdChunk([total](TestRoute &r) {
            r.status = 206, r.honourRanges = false;
            r.extraHeaders.emplaceBack("Content-Range", "bytes 0-99/" + total);
        });
        QTest::newRow("206 with a malformed Content-Range") << onThirdChunk([](TestRoute &r) {
            r.status = 206, r.honourRanges = false;
            r.extraHeaders.emplaceBack("Content-Range", "bytes ?-?/*");
        });
        QTest::newRow("206 without Content-Range") << onThirdChunk([](TestRoute &r) { r.status = 206, r.honourRanges = false; });
        // Here every range request gets the whole file with a 200, unlike the rows above, where
        // the other chunks are answered properly and only the third goes wrong.
        TestRoute ignoring = bigRoute(15);
        ignoring.honourRanges = false;
        QTest::newRow("200 without ranges") << ignoring;
    }
    void badRangeAnswersFallBackToOneConnection()
    {
        QFETCH(TestRoute, route);
        TestHttpServer server;
        server.setRoute("/bad.bin", route);
        TestManager manager;
        EventRecorder events(manager);
        Download *download = addAndWait(manager, server.url("/bad.bin"));
        QVERIFY(download);
        QVERIFY(waitUntilFinished(download));
        QVERIFY2(download->status() == DownloadStatus::completed, qPrintable(download->errorMessageText()));
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
        QCOMPARE(events.countNamed(EngineEvent::rangesIgnored, "bad.bin"), 1);
        QVERIFY(download->chunks().isEmpty());
        // The rest came over one connection: one request to the end, from the first byte missing.
        QList<QByteArray> toTheEnd;
        // Planned ranges end in a number. A request that runs to the end of the file has either no
        // Range at all or one of the form "bytes=N-", and those are the ones collected.
        for (const RecordedRequest &request : chunkRequests(server, "/bad.bin"))
            if (!request.hasHeader("Range") || request.header("Range").endsWith('-'))
                toTheEnd.append(request.header("Range"));
        QVERIFY2(toTheEnd.size() == 1, toTheEnd.join(" ").constData());
        // mid(6) takes off "bytes=" and chopped(1) the closing dash, so "bytes=1579036-" becomes
        // 1579036. An empty header means the whole file was asked for, from byte 0.
        const qint64 from = toTheEnd.first().isEmpty() ? 0 : toTheEnd.first().mid(6).chopped(1).toLongLong();
        // Nothing past the third chunk's start was in, nor anything before its first byte missing.
        QVERIFY2(from <= 2 * (kSize / 4), toTheEnd.first().constData());
        // A bad answer to one range must be taken as missing range support, not as a refused
        // resume or as a file that changed on the server.
        QVERIFY(!events.has(EngineEvent::rangeRefused) && !events.has(EngineEvent::changedOnServer));
        QVERIFY(leftovers(manager, download).isEmpty());
    }

    void aChunkFailingMidBodyFailsTheDownloadAndStopsTheOthers()
    {
        TestHttpServer server;
        TestRoute route = bigRoute(5);
        // At 2 MiB a second a chunk of 789518 bytes takes more than a third of a second, so the
        // others are still under way when the second one breaks off after 1000 bytes.
        route.bytesPerSecond = 2 * 1024 * 1024;
        const qint64 c = kSize / 4;
        const QByteArray failing = QString("bytes=%1-%2").arg(c).arg(2 * c - 1).toUtf8();
        route.perRequest = [failing](const RecordedRequest &request, TestRoute &answer) {
            if (request.header("Range") == failing)
                answer.dropAfterBytes = 1000;
        };
        server.setRoute("/f.bin", route);
        TestManager manager;
        EventRecorder events(manager);
        Download *download = addAndWait(manager, server.url("/f.bin"));
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::failed);
        QCOMPARE(download->errorMessage().value_or(QString()), QString("The network connection was lost."));
        QCOMPARE(manager.job(download->id())->chunkTaskCount(), -1);
        QVERIFY(!QFileInfo::exists(download->destinationPath()));
        // The other connections are closed, not left running (the probe's idle one may stay).
        QTRY_VERIFY_WITH_TIMEOUT(server.openConnections() <= 1, 30000);
        // A failed chunk must keep the join from starting, or a file with a hole in it could be
        // taken for a finished one.
        QVERIFY(!events.has(EngineEvent::allChunksComplete));

        // A retry keeps the bytes each chunk had and completes the file.
        route.perRequest = {};
        route.bytesPerSecond = 0;
        server.setRoute("/f.bin", route);
        // The record is emptied so that the ranges collected below come from the retry alone and
        // not from the first attempt.
        server.clearRequests();
        manager.resumeDownload(download);
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::completed);
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
        QList<QByteArray> retried;
        for (const RecordedRequest &request : chunkRequests(server, "/f.bin"))
            retried.append(request.header("Range"));
        // The broken chunk asks only for what it lacked.
        QVERIFY2(retried.contains(QString("bytes=%1-%2").arg(c + 1000).arg(2 * c - 1).toUtf8()), retried.join(' ').constData());
        QVERIFY(leftovers(manager, download).isEmpty());
    }

    void aResultThatCannotBeWrittenFailsTheJoin()
    {
        TestHttpServer server;
        TestRoute route = bigRoute(6);
        // The half second before the chunks are answered leaves time to put the folder in place.
        // The probe is not delayed, so the file name is settled before that.
        route.perRequest = [](const RecordedRequest &request, TestRoute &answer) {
            if (request.method == "GET" && request.header("Range") != "bytes=0-0")
                answer.headerDelayMs = 500;
        };
        server.setRoute("/j.bin", route);
        TestManager manager;
        EventRecorder events(manager);
        Download *download = addAndWait(manager, server.url("/j.bin"));
        // Where the result goes, a folder appears after the name was chosen.
        const QString staging = download->destinationPath();
        QVERIFY(QDir().mkpath(staging));
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::failed);
        QVERIFY(QFileInfo(staging).isDir());  // a folder is never removed to make room
        QCOMPARE(filesIn(downloadsDir()), QStringList{".j.bin.kestrify-part"});  // kept whole for the retry
        // All chunks are complete although the download failed, so it was the last step that went
        // wrong and a retry need not fetch anything again.
        for (const DownloadChunk &chunk : download->chunks())
            QVERIFY(chunk.isComplete);
        QCOMPARE(events.count(EngineEvent::combineFailed, ofDownload(download)), 1);
        // The event must carry a reason, as the chunks themselves give no hint of what stopped the
        // join.
        QVERIFY(!events.of(EngineEvent::combineFailed).first().message.isEmpty());
        QVERIFY(!events.has(EngineEvent::completed));
        // The folder has to go before the retry, which would otherwise meet the same obstacle at
        // the same path.
        QDir(staging).removeRecursively();

        // With the way clear, a retry completes the file.
        manager.resumeDownload(download);
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::completed);
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
        // The listing has to match exactly, so this also checks that the partial file is gone once
        // the result is in place.
        QCOMPARE(filesIn(downloadsDir()), QStringList{"j.bin"});
        QVERIFY(leftovers(manager, download).isEmpty());
    }

    void anExistingFileIsKeptAndTheDownloadTakesANewName()
    {
        TestHttpServer server;
        const TestRoute route = bigRoute(7);
        server.setRoute("/keep.bin", route);
        // The old file is written before the download is added, because the name is chosen then
        // and has to find "keep.bin" taken.
        const QString destination = QDir(downloadsDir()).filePath("keep.bin");
        QFile old(destination);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old contents");
        old.close();
        TestManager manager;
        Download *download = addAndWait(manager, server.url("/keep.bin"));
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::completed);
        // The number goes before the extension, so the file keeps its type.
        QCOMPARE(download->filename(), QString("keep (1).bin"));
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
        QCOMPARE(sha256OfFile(destination), sha256OfBytes("old contents"));
        QCOMPARE(filesIn(downloadsDir()), (QStringList{"keep (1).bin", "keep.bin"}));
    }

    void unwritableDownloadsFolderFailsTheJoin()
    {
        if (::geteuid() == 0)
            QSKIP("root writes into read-only folders; the full-disk case covers write errors");
        TestHttpServer server;
        server.setRoute("/ro.bin", bigRoute(8));
        // Read and execute on a folder still allow listing and entering it, but no file can be
        // created inside.
        QVERIFY(QFile::setPermissions(downloadsDir(), QFile::ReadOwner | QFile::ExeOwner));
        TestManager manager;
        Download *download = addAndWait(manager, server.url("/ro.bin"));
        QVERIFY(waitUntilFinished(download));
        // Write permission is given back before the checks below. A failed QCOMPARE returns from
        // the test at once, and a folder left read-only would upset the tests that follow.
        QFile::setPermissions(downloadsDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(download->status(), DownloadStatus::failed);
        QVERIFY(!QFileInfo::exists(download->destinationPath()));
    }
};

KESTRIFY_TEST_GUILESS_MAIN(SegmentedTransferTest)
#include "tst_segmented_transfer.moc"
