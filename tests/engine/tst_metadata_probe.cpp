// What the engine learns about a file before fetching it, and the requests it sends for that.
#include "EngineFixture.h"


namespace {
enum Head { answered, fails };

// A headStatus of 0 leaves HEAD its ordinary answer: the first row passes 0 and expects status
// 200. Any other value, such as 405, is for HEAD alone, so the GETs that follow can still succeed.
TestRoute routeFor(int headStatus, Head head, bool sendLength, const QByteArray &acceptRanges, bool honourRanges,
                   const QByteArray &disposition)
{
    TestRoute route;
    route.body = testBytes(500);
    route.headStatus = headStatus;
    route.sendContentLength = sendLength;
    route.acceptRanges = acceptRanges;
    route.honourRanges = honourRanges;
    // An empty disposition adds no header at all, so the name then has to come from the path.
    if (!disposition.isEmpty())
        route.extraHeaders.append({"Content-Disposition", disposition});
    // The callback runs for GETs too, so it tests the method: only HEAD loses its connection, and
    // the range test after it still gets the route's answer.
    if (head == fails)
        route.perRequest = [](const RecordedRequest &request, TestRoute &answer) {
            if (request.method == "HEAD")
                answer.closeWithoutAnswer = true;
        };
    return route;
}
}  // namespace

class MetadataProbeTest : public QObject {
    Q_OBJECT
private slots:
    void probe_data()
    {
        QTest::addColumn<TestRoute>("route");
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QList<EngineEvent>>("expected");
        // The exact number of one-byte range tests expected: 0 when HEAD gave a usable answer, 1
        // when it was refused or cut off.
        QTest::addColumn<int>("rangeTests");
        using E = EngineEvent;

        // The capital B matters: range support must be recognised whatever the case, while the
        // event repeats the server's own spelling.
        QTest::newRow("length and Accept-Ranges: Bytes") << routeFor(0, answered, true, "Bytes", true, {}) << "/dir/a.bin"
            << qint64(500) << "a.bin"
            << QList<E>{{.kind = E::metadataAnswered, .status = 200},
                        {.kind = E::metadataSize, .other = "Bytes", .bytes = 500, .rangeSupport = true},
                        {.kind = E::fileProbed, .name = "a.bin", .bytes = 500, .rangeSupport = true}} << 0;
        // Without a length the probe falls back to 104857600 bytes, which is 100 * 1024 * 1024. A
        // missing Accept-Ranges is reported as "none", the same as when the server says so itself
        // in the next row.
        QTest::newRow("no length, no Accept-Ranges") << routeFor(0, answered, false, "", true, {}) << "/b.bin"
            << qint64(104857600) << "b.bin"
            << QList<E>{{.kind = E::metadataSize, .other = "none", .bytes = 104857600},
                        {.kind = E::fileProbed, .name = "b.bin", .bytes = 104857600}} << 0;
        QTest::newRow("Accept-Ranges: none") << routeFor(0, answered, true, "none", true, {}) << "/c"
            << qint64(500) << "c" << QList<E>{{.kind = E::metadataSize, .other = "none", .bytes = 500}} << 0;
        // The name in the header wins over download.php from the path. The empty event list means
        // that only size, name, destination and the fetching event are checked.
        QTest::newRow("server's name") << routeFor(0, answered, true, "bytes", true, "attachment; filename=\"Report 2024.pdf\"")
            << "/download.php" << qint64(500) << "Report 2024.pdf" << QList<E>{} << 0;
        // Each slash becomes an underscore and the two leading dots go: "../../.bashrc" turns into
        // "_.._.bashrc", a plain name that cannot leave the downloads folder.
        QTest::newRow("server's unsafe name") << routeFor(0, answered, true, "bytes", true, "attachment; filename=\"../../.bashrc\"")
            << "/x" << qint64(500) << "_.._.bashrc" << QList<E>{} << 0;
        // A refused HEAD is reported twice, as answered with 405 and as failed. The range test
        // fetches a single byte, so the 500 has to come from the total in its Content-Range, not
        // from the length of its body.
        QTest::newRow("405 HEAD, range test 206 gives the size") << routeFor(405, answered, true, "bytes", true, {}) << "/d.iso"
            << qint64(500) << "d.iso"
            << QList<E>{{.kind = E::metadataAnswered, .status = 405}, {.kind = E::metadataFailed, .message = "HTTP error 405"},
                        {.kind = E::rangeTestAnswered, .status = 206, .rangeSupport = true}} << 1;
        // With honourRanges off the range test is answered by 200 and the whole body, so the size
        // comes from Content-Length and range support is not reported.
        QTest::newRow("403 HEAD, range test 200") << routeFor(403, answered, true, "bytes", false, {}) << "/e.iso"
            << qint64(500) << "e.iso" << QList<E>{{.kind = E::rangeTestAnswered, .status = 200}} << 1;
        QTest::newRow("HEAD fails, range test 206") << routeFor(0, fails, true, "bytes", true, {}) << "/f.iso"
            << qint64(500) << "f.iso" << QList<E>{{.kind = E::rangeTestAnswered, .status = 206, .rangeSupport = true}} << 1;
        // Here neither request tells a size: HEAD is cut off and the 200 has no length, so the
        // fallback of 104857600 is used again.
        QTest::newRow("HEAD fails, range test 200 without length") << routeFor(0, fails, false, "bytes", false, {}) << "/g.iso"
            << qint64(104857600) << "g.iso"
            << QList<E>{{.kind = E::rangeTestAnswered, .status = 200},
                        {.kind = E::fileProbed, .name = "g.iso", .bytes = 104857600}} << 1;
    }
    void probe()
    {
        QFETCH(TestRoute, route);
        QFETCH(QString, path);
        QFETCH(qint64, size);
        QFETCH(QString, name);
        QFETCH(QList<EngineEvent>, expected);
        QFETCH(int, rangeTests);
        TestHttpServer server;
        server.setRoute(path.toUtf8(), route);
        TestManager manager;
        EventRecorder events(manager);
        Download *download = addAndWait(manager, server.url(path));
        QVERIFY(download);
        QCOMPARE(download->filesize(), size);
        QCOMPARE(download->filename(), name);
        QCOMPARE(download->destinationPath(), QDir(downloadsDir()).filePath(name));
        QVERIFY(events.all().contains(EngineEvent{.kind = EngineEvent::metadataFetching, .download = download->id(),
                                                  .name = server.url(path).toString()}));
        // The rows are built before any download exists, so its id is filled in here. Each event
        // need only occur somewhere in the log: neither order nor additional events make the test
        // fail.
        for (EngineEvent event : expected) {
            event.download = download->id();
            QVERIFY2(events.all().contains(event), qPrintable(eventLogLine(event) + "\n" + events.lines()));
        }
        int seen = 0;
        // Only the exact value "bytes=0-0" counts, so ranged requests of a transfer that has
        // already begun are not mistaken for a range test.
        for (const RecordedRequest &request : server.requestsFor(path.toUtf8()))
            seen += request.header("Range") == "bytes=0-0" ? 1 : 0;
        QCOMPARE(seen, rangeTests);
        // Only the end of the download is awaited; its status is not compared, as these rows are
        // about the probe.
        QVERIFY(waitUntilFinished(download));
        manager.cancelDownload(download);
    }

    void bothRequestsFail()
    {
        // Nothing listens there any more.
        QUrl url;
        {
            // The address is taken while the server lives, and the inner scope then destroys it,
            // so url points to a port that has just been given up.
            TestHttpServer gone;
            url = gone.url("/");
        }
        TestManager manager;
        EventRecorder events(manager);
        Download *download = addAndWait(manager, url);
        QVERIFY(download);
        // The failed HEAD is followed by one range test, which fails too and is not repeated.
        QCOMPARE(events.count(EngineEvent::rangeTestFailed, ofDownload(download)), 1);
        // The path "/" has no last part to take a name from, hence the fixed name "download".
        QCOMPARE(download->filename(), QString("download"));
        QCOMPARE(download->filesize(), 104857600);
        // With no answer at all the probe still ends normally, with the fallback size and range
        // support assumed. The failure shows only once the transfer starts.
        QVERIFY(events.all().contains(EngineEvent{.kind = EngineEvent::fileProbed, .download = download->id(), .name = "download",
                                                  .bytes = 104857600, .rangeSupport = true}));
        // The destination is a file in the folder, never the folder itself.
        QCOMPARE(download->destinationPath(), QDir(downloadsDir()).filePath("download"));
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::failed);
        QVERIFY(download->errorMessage() && !download->errorMessage()->isEmpty());
        QVERIFY(QFileInfo(downloadsDir()).isDir());
    }

    void headersAndCookiesOnEveryRequest()
    {
        TestHttpServer server;
        // The 403 is for HEAD only. It forces a range test, so that one download produces all
        // three kinds of request.
        TestRoute route = routeFor(403, answered, true, "bytes", true, {});
        server.setRoute("/p.bin", route);
        TestManager manager;
        // The value of X-Bad holds a line break that would start a header line of its own. The
        // whole header has to be dropped, not just the part after the break.
        const HeaderList extra{{"Referer", "https://site.example/page"}, {"User-Agent", "Browser/1.0"},
                               {"X-Bad", "a\r\nX-Injected: 1"}};
        Download *download = addAndWait(manager, server.url("/p.bin"), "session=abc; theme=dark", extra);
        QVERIFY(download);
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::completed);

        const QList<RecordedRequest> requests = server.requestsFor("/p.bin");
        // The indexes below rely on this order: HEAD, range test, then one GET for the whole file
        // of 500 bytes.
        QCOMPARE(requests.size(), 3);
        const RecordedRequest &head = requests[0];
        QCOMPARE(head.method, QByteArray("HEAD"));
        QCOMPARE(head.header("Cookie"), QByteArray("session=abc; theme=dark"));
        QCOMPARE(head.header("Referer"), QByteArray("https://site.example/page"));
        QCOMPARE(head.header("User-Agent"), QByteArray("Browser/1.0"));
        QCOMPARE(head.header("Accept"), QByteArray("*/*"));
        QVERIFY(!head.hasHeader("X-Bad") && !head.hasHeader("X-Injected"));

        const RecordedRequest &rangeTest = requests[1];
        QCOMPARE(rangeTest.method, QByteArray("GET"));
        QCOMPARE(rangeTest.header("Range"), QByteArray("bytes=0-0"));
        QCOMPARE(rangeTest.header("Cookie"), QByteArray("session=abc; theme=dark"));
        // The range test gets the cookie but none of the extra headers: it uses a fixed User-Agent
        // instead of the one handed over, and no Referer.
        QCOMPARE(rangeTest.header("User-Agent"), QByteArray("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36"));
        QVERIFY(!rangeTest.hasHeader("Referer"));
        QVERIFY(!rangeTest.hasHeader("Accept"));

        const RecordedRequest &transfer = requests[2];
        QVERIFY(!transfer.hasHeader("Range"));
        QCOMPARE(transfer.header("Cookie"), QByteArray("session=abc; theme=dark"));
        QCOMPARE(transfer.header("Referer"), QByteArray("https://site.example/page"));
        QCOMPARE(transfer.header("User-Agent"), QByteArray("Browser/1.0"));
        QVERIFY(!transfer.hasHeader("X-Bad"));
        QVERIFY(manager.job(download->id())->hasCookies() == false);  // gone with completion
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
    }

    void cookieWithLineBreakIsNotSent()
    {
        TestHttpServer server;
        server.setRoute("/q", routeFor(0, answered, true, "bytes", true, {}));
        TestManager manager;
        // A cookie with a line break is dropped as a whole, and the download goes on without it.
        Download *download = addAndWait(manager, server.url("/q"), "a=1\r\nX-Injected: yes");
        QVERIFY(download);
        QVERIFY(waitUntilFinished(download));
        QVERIFY(!manager.job(download->id())->hasCookies());
        // Completion clears cookies anyway, so the proof lies in the recorded requests, not in
        // hasCookies().
        for (const RecordedRequest &request : server.requestsFor("/q")) {
            QVERIFY(!request.hasHeader("Cookie"));
            QVERIFY(!request.hasHeader("X-Injected"));
        }
    }
};

KESTRIFY_TEST_GUILESS_MAIN(MetadataProbeTest)
#include "tst_metadata_probe.moc"
