// Downloads over one connection: the bytes, the file in place, and every way it can fail.
#include "EngineFixture.h"
#include "engine/Log.h"


namespace {
// Leaves every field but the body at its default, so a test sets only the framing or the fault it
// is about.
TestRoute bodyRoute(qint64 size, quint32 seed = 1)
{
    TestRoute route;
    route.body = testBytes(size, seed);
    return route;
}

void verifyNothingPartial(const DownloadManager &manager, const Download *download)
{
    QVERIFY2(!QFileInfo::exists(download->destinationPath()), qPrintable(download->destinationPath()));
    for (const QString &name : filesIn(downloadsDir()))
        QVERIFY2(!name.endsWith(".part"), qPrintable(name));
    Q_UNUSED(manager);
}
}  // namespace

// The usual test puts a route on its own local server, adds the URL to a TestManager, waits for
// the end and compares the hash of the saved file with that of the body served. Failure tests
// check the error message and what is left on disk; the resume tests then swap the route under the
// same path and let the same download go on.
class SingleTransferTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before each data row, so numbered names such as "same (1).txt" don't depend on what an
    // earlier row saved.
    void init() { resetDownloads(); }

    void byteIdentical_data()
    {
        QTest::addColumn<TestRoute>("route");
        TestRoute plain = bodyRoute(1500000);
        QTest::newRow("with length") << plain;
        TestRoute closeDelimited = bodyRoute(700000, 2);
        // With neither a length nor chunked framing, only the closing of the connection marks the
        // end of the body.
        closeDelimited.sendContentLength = false;
        QTest::newRow("no length, ends with the connection") << closeDelimited;
        TestRoute chunked = bodyRoute(900000, 3);
        chunked.sendContentLength = false;
        // This is HTTP's chunked transfer encoding, still one connection; it has nothing to do
        // with the download's own chunks().
        chunked.chunked = true;
        QTest::newRow("chunked") << chunked;
        // 2097152 is 2 * 1024 * 1024. The test demands that no segmented transfer starts, so the
        // limit itself still belongs to the single side.
        TestRoute exact = bodyRoute(2097152, 4);
        QTest::newRow("exactly 2 MiB stays on one connection") << exact;
        // Zero bytes must still end as completed, with an empty file in place and a known size of
        // 0.
        TestRoute empty = bodyRoute(0);
        QTest::newRow("empty file") << empty;
    }
    void byteIdentical()
    {
        QFETCH(TestRoute, route);
        // Locals are destroyed in reverse order: the recorder goes before the manager it watches,
        // and the server outlives the manager that downloads from it.
        TestHttpServer server;
        server.setRoute("/files/data.bin", route);
        TestManager manager;
        EventRecorder events(manager);
        Download *download = addAndWait(manager, server.url("/files/data.bin"));
        QVERIFY(download);
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::completed);
        // The right bytes alone wouldn't show how they were fetched. One singleStarted event, no
        // segmentedStarted and an empty chunks() together prove that the file was not split.
        QCOMPARE(events.countNamed(EngineEvent::singleStarted, "data.bin"), 1);
        QCOMPARE(events.count(EngineEvent::completed, ofDownload(download)), 1);
        QVERIFY(!events.has(EngineEvent::segmentedStarted));
        QVERIFY(download->chunks().isEmpty());
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
        QCOMPARE(download->filesize(), qint64(route.body.size()));
        QCOMPARE(download->downloadedBytes(), qint64(route.body.size()));
        QVERIFY(download->completedAt());
        QVERIFY(leftovers(manager, download).isEmpty());
        // Finishing ends the task but not the job: the manager still finds the job by id, and the
        // download stays among the active ones.
        QVERIFY(!manager.job(download->id())->hasSingleTask());
        QVERIFY(manager.activeDownloads().contains(download->id()));
        // Holds for the two routes without Content-Length as well, since the finished count
        // settles the size.
        QVERIFY(download->sizeKnown());
    }

    void anUnnamedLengthIsKnownOnlyOnceFinished()
    {
        TestHttpServer server;
        TestRoute route = bodyRoute(600000, 5);
        route.sendContentLength = false;
        // 600000 bytes at 200000 a second take about three seconds, long enough to look at the
        // download while it runs.
        route.bytesPerSecond = 200000;
        server.setRoute("/stream", route);
        TestManager manager;
        Download *download = addAndWait(manager, server.url("/stream"));
        QVERIFY(download);
        QTRY_VERIFY_WITH_TIMEOUT(download->downloadedBytes() > 0, 30000);
        // The transfer may have ended between the wait and this line, and then the size is rightly
        // known; the check counts only while bytes are still coming.
        if (download->status() == DownloadStatus::downloading)
            QVERIFY(!download->sizeKnown());
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::completed);
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
        QVERIFY(download->sizeKnown());
        QCOMPARE(download->filesize(), qint64(route.body.size()));
    }

    // curl decodes a gzip body, so its Content-Length (of the encoded bytes) is no total: the
    // count and the total are always of the same, decoded, bytes.
    void anEncodedBodyCountsInOneUnit_data()
    {
        QTest::addColumn<bool>("headIsPlain");  // the probe's answer names the decoded length
        QTest::addColumn<bool>("sendLength");
        QTest::newRow("encoded for the probe too: total unknown") << false << true;
        QTest::newRow("plain to the probe: its length is the total") << true << true;
        QTest::newRow("encoded and chunked") << false << false;
    }
    void anEncodedBodyCountsInOneUnit()
    {
        QFETCH(bool, headIsPlain);
        QFETCH(bool, sendLength);
        // Text that shrinks a lot, so decoded and encoded counts differ by far.
        QByteArray content;
        for (int line = 0; content.size() < 1800000; ++line)
            content += "line " + QByteArray::number(line) + " of a log that compresses well\n";
        const QByteArray encoded = gzipBytes(content);
        // Confirms that compression worked and that the two sizes are more than four times apart.
        // An encoded total set against a decoded count would then be overtaken early in the
        // transfer, where check() notices it.
        QVERIFY(!encoded.isEmpty() && encoded.size() * 4 < content.size());

        TestHttpServer server;
        TestRoute route;
        route.body = encoded;
        route.extraHeaders = {{"Content-Encoding", "gzip"}};
        route.sendContentLength = sendLength;
        // Exactly one kind of framing is used: a Content-Length of the encoded bytes, or chunked
        // encoding without one.
        route.chunked = !sendLength;
        route.bytesPerSecond = 200000;
        // The lambda is kept in the route and runs later, so it holds its own copy of content.
        // Only HEAD gets the plain answer; the GET that fetches the body still gets gzip.
        if (headIsPlain)
            route.perRequest = [content](const RecordedRequest &request, TestRoute &answer) {
                if (request.method == "HEAD") {
                    answer.body = content;
                    // Drops Content-Encoding, which would otherwise announce the plain body as
                    // gzip.
                    answer.extraHeaders.clear();
                    answer.sendContentLength = true;
                    answer.chunked = false;
                }
            };
        server.setRoute("/log.txt", route);
        TestManager manager;
        Download *download = addAndWait(manager, server.url("/log.txt"));
        QVERIFY(download);
        // Violations are collected here and judged at the end, because a QVERIFY inside the lambda
        // would return from the lambda only and the test would run on.
        QStringList wrong;
        auto check = [download, &wrong] {
            if (download->status() == DownloadStatus::completed)
                return;
            if (download->sizeKnown() && download->downloadedBytes() > download->filesize())
                wrong.append(QStringLiteral("%1 / %2").arg(download->downloadedBytes()).arg(download->filesize()));
        };
        // Either number can break the rule that the count never passes a known total, so both
        // signals run the same check, and one direct call covers the state before any signal.
        connect(download, &Download::downloadedBytesChanged, this, check);
        connect(download, &Download::filesizeChanged, this, check);
        check();
        if (headIsPlain) {
            // The size is already in place when addAndWait returns: it comes from the plain HEAD
            // answer and not from the transfer.
            QCOMPARE(download->filesize(), qint64(content.size()));
            QVERIFY(download->sizeKnown());
        } else {
            QVERIFY(!download->sizeKnown());
        }
        // The second condition ends the wait early if the download fails before its first byte, so
        // the status check below reports it instead of a timeout.
        QTRY_VERIFY_WITH_TIMEOUT(download->downloadedBytes() > 0 || isFinished(download), 30000);
        if (download->status() == DownloadStatus::downloading) {
            QCOMPARE(download->sizeKnown(), headIsPlain);
            // Whether or not the total is known, the length of the encoded body must not show up
            // as the file's size.
            QVERIFY(download->filesize() != encoded.size());
        }
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::completed);
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(content));
        QCOMPARE(download->filesize(), qint64(content.size()));
        QCOMPARE(download->downloadedBytes(), qint64(content.size()));
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(", ")));
    }

    void anExistingFileIsKeptAndTheDownloadTakesANewName()
    {
        TestHttpServer server;
        const TestRoute route = bodyRoute(300000, 9);
        server.setRoute("/same.txt", route);
        const QString destination = QDir(downloadsDir()).filePath("same.txt");
        // The old file is far larger than the 300000 new bytes and filled with one letter, so
        // truncating it or writing over its start would change its hash.
        const QByteArray oldBytes(5000000, 'o');
        QFile old(destination);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(oldBytes);
        old.close();
        TestManager manager;
        Download *download = addAndWait(manager, server.url("/same.txt"));
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::completed);
        // The number goes before the extension, and filename() follows the name really used on
        // disk.
        QCOMPARE(download->filename(), QString("same (1).txt"));
        QCOMPARE(download->destinationPath(), QDir(downloadsDir()).filePath("same (1).txt"));
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
        QCOMPARE(sha256OfFile(destination), sha256OfBytes(oldBytes));
    }

    void httpErrorsFail_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("404") << 404 << "HTTP error 404";
        QTest::newRow("403") << 403 << "HTTP error 403";
        QTest::newRow("500") << 500 << "HTTP error 500";
        QTest::newRow("503") << 503 << "HTTP error 503";
        // 401 and 407 share a text about the refused login; the other statuses here give only
        // their number.
        QTest::newRow("401") << 401 << "The server refused the user name or password (HTTP 401)";
        QTest::newRow("407") << 407 << "The server refused the user name or password (HTTP 407)";
    }
    void httpErrorsFail()
    {
        QFETCH(int, status);
        QFETCH(QString, message);
        TestHttpServer server;
        TestRoute route = bodyRoute(1000);
        // Stands in for the page a real server sends along with an error. It arrives like any
        // body, so the status must decide that it isn't the file.
        route.body = "<html>error page</html>";
        route.status = status;
        server.setRoute("/missing.zip", route);
        const QString destination = QDir(downloadsDir()).filePath("missing.zip");
        TestManager manager;
        EventRecorder events(manager);
        Download *download = addAndWait(manager, server.url("/missing.zip"));
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::failed);
        QCOMPARE(download->errorMessage().value_or(QString()), message);
        // Counting by message shows that the failure is reported once, with the same text the
        // download carries.
        QCOMPARE(events.count(EngineEvent::taskFailed, [&](const EngineEvent &e) { return e.message == message; }), 1);
        QVERIFY(!QFileInfo::exists(destination));  // the error page is never saved
        QVERIFY(!manager.job(download->id())->hasSingleTask());
        manager.cancelDownload(download);
        // A failed download may keep files in the temporary directory, but a cancelled one may
        // not. The check polls, so the removal need not be done when cancelDownload returns.
        QTRY_VERIFY_WITH_TIMEOUT(QDir(manager.temporaryDirectory()).entryList(QDir::Files).isEmpty(), 30000);
    }

    // A failed download can still be resumed, so its job stays with the cookies and headers the
    // request needs. Cancelling removes the job as a whole, and job() then gives null for that id.
    void aFailedDownloadKeepsItsCookiesUntilCancelled()
    {
        TestHttpServer server;
        TestRoute route = bodyRoute(10);
        route.status = 404;
        server.setRoute("/x", route);
        TestManager manager;
        Download *download = addAndWait(manager, server.url("/x"), "c=1", {{"Referer", "r"}});
        QVERIFY(waitUntilFinished(download));
        QVERIFY(manager.job(download->id())->hasCookies());
        QVERIFY(manager.job(download->id())->hasHeaders());
        manager.cancelDownload(download);
        QVERIFY(!manager.job(download->id()));  // and its cookies with it
        QVERIFY(!manager.activeDownloads().contains(download->id()));
    }

    void emptyCookiesAndHeadersMakeNoEntries()
    {
        TestHttpServer server;
        server.setRoute("/e", bodyRoute(100));
        TestManager manager;
        Download *download = addAndWait(manager, server.url("/e"));
        // Checked while the job is fresh; the loop at the end then confirms from the server's side
        // that no empty Cookie header was sent either.
        QVERIFY(!manager.job(download->id())->hasCookies());
        QVERIFY(!manager.job(download->id())->hasHeaders());
        QVERIFY(waitUntilFinished(download));
        for (const RecordedRequest &request : server.requestsFor("/e"))
            QVERIFY(!request.hasHeader("Cookie"));
    }

    void sameOriginRedirectKeepsCookiesOtherOriginDoesNot()
    {
        // An origin is scheme, host and port together. Two servers running at once can't listen on
        // the same address and port, so a redirect from one to the other always leaves the origin.
        TestHttpServer site;
        TestHttpServer elsewhere;
        const TestRoute target = bodyRoute(200000, 5);
        site.setRoute("/final.bin", target);
        elsewhere.setRoute("/final.bin", target);
        TestRoute local;
        // The Location is an absolute URL here, so staying on the same origin has to be found by
        // comparing, not from the redirect being relative.
        local.redirectTo = site.url("/final.bin").toString().toUtf8();
        site.setRoute("/go-local", local);
        TestRoute away;
        away.redirectTo = elsewhere.url("/final.bin").toString().toUtf8();
        away.redirectStatus = 307;
        site.setRoute("/go-away", away);

        TestManager manager;
        for (const char *path : {"/go-local", "/go-away"}) {
            Download *download = addAndWait(manager, site.url(path), "secret=1", {{"X-Token", "t0k3n"}});
            QVERIFY(waitUntilFinished(download));
            QCOMPARE(download->status(), DownloadStatus::completed);
            QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(target.body));
        }
        const QList<RecordedRequest> local_ = site.requestsFor("/final.bin");
        // Without this, a server that was never asked would leave the loop below with nothing to
        // check, and the test would pass for the wrong reason.
        QVERIFY(!local_.isEmpty());
        // Covers every recorded request for the path, a probe as much as the transfer itself.
        for (const RecordedRequest &request : local_) {
            QCOMPARE(request.header("Cookie"), QByteArray("secret=1"));
            QCOMPARE(request.header("X-Token"), QByteArray("t0k3n"));
        }
        const QList<RecordedRequest> remote = elsewhere.requestsFor("/final.bin");
        QVERIFY(!remote.isEmpty());
        for (const RecordedRequest &request : remote) {
            QVERIFY(!request.hasHeader("Cookie"));
            QVERIFY(!request.hasHeader("X-Token"));
            // Only what the caller handed over is held back at the other origin; the request still
            // names its User-Agent.
            QVERIFY(request.hasHeader("User-Agent"));
        }
    }

    // The user name and password of a URL go to the server, never into a message or a log line.
    void credentialsAreNeverShown_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");  // empty: completes
        QTest::newRow("accepted") << 200 << QString();
        QTest::newRow("refused by the server") << 401 << "The server refused the user name or password (HTTP 401)";
        QTest::newRow("refused by a proxy") << 407 << "The server refused the user name or password (HTTP 407)";
        QTest::newRow("missing") << 404 << "HTTP error 404";
    }
    void credentialsAreNeverShown()
    {
        QFETCH(int, status);
        QFETCH(QString, message);
        TestHttpServer server;
        TestRoute route = bodyRoute(300000, 12);
        route.status = status;
        server.setRoute("/f5m.bin", route);
        QUrl url = server.url("/f5m.bin");
        url.setUserName("user");
        url.setPassword("s3cret-pw");
        TestManager manager;
        EventRecorder events(manager);
        // Set up before the download is added, so lines logged while the URL is first probed are
        // captured too.
        LogCapture log;
        Download *download = addAndWait(manager, url);
        QVERIFY(download);
        QVERIFY(waitUntilFinished(download));
        if (message.isEmpty()) {
            QCOMPARE(download->status(), DownloadStatus::completed);
            QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
        } else {
            QCOMPARE(download->status(), DownloadStatus::failed);
            QCOMPARE(download->errorMessage().value_or(QString()), message);
        }
        // server.url() has no user name or password in it, so the event must carry the address
        // with both removed.
        QVERIFY(events.hasNamed(EngineEvent::downloadAsked, server.url("/f5m.bin").toString()));
        // What is printed, too, never shows them.
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains("s3cret") && !line.contains("user@") && !line.contains("user:"), qPrintable(line));
        // The server was given them.
        const QByteArray basic = "Basic " + QByteArray("user:s3cret-pw").toBase64();
        // Every request has to carry the login, the first one included: the client does not wait
        // for a 401 before sending it.
        const QList<RecordedRequest> requests = server.requestsFor("/f5m.bin");
        QVERIFY(!requests.isEmpty());
        for (const RecordedRequest &request : requests)
            QCOMPARE(request.header("Authorization"), basic);
        // QUrl compares user name and password as well, so the download itself keeps the full URL
        // while messages and logs show the stripped one.
        QCOMPARE(download->url(), url);
    }

    // Browsers follow 20 hops, so does a download; the 21st fails as too many.
    void redirectChains_data()
    {
        QTest::addColumn<int>("hops");
        QTest::addColumn<QString>("message");  // empty: completes
        QTest::newRow("20 hops") << 20 << QString();
        QTest::newRow("21 hops") << 21 << "too many HTTP redirects";
    }
    void redirectChains()
    {
        QFETCH(int, hops);
        QFETCH(QString, message);
        TestHttpServer server;
        const TestRoute target = bodyRoute(250000, 13);
        server.setRoute("/hop0", target);
        // Each hop points to the one below, so starting at /hop20 takes exactly 20 redirects to
        // reach the body at /hop0.
        for (int hop = 1; hop <= hops; ++hop) {
            TestRoute redirect;
            // A Location with only a path, which has to be resolved against the URL just asked.
            redirect.redirectTo = "/hop" + QByteArray::number(hop - 1);
            // Odd hops answer 302 and even ones 301, so a chain mixes both kinds: /hop3 is a 302,
            // /hop2 a 301.
            redirect.redirectStatus = hop % 2 ? 302 : 301;
            server.setRoute("/hop" + QByteArray::number(hop), redirect);
        }
        TestManager manager;
        Download *download = addAndWait(manager, server.url("/hop" + QString::number(hops)));
        QVERIFY(download);
        QVERIFY(waitUntilFinished(download));
        if (message.isEmpty()) {
            QCOMPARE(download->status(), DownloadStatus::completed);
            QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(target.body));
        } else {
            QCOMPARE(download->status(), DownloadStatus::failed);
            QCOMPARE(download->errorMessage().value_or(QString()), message);
            // From /hop21 the 21st redirect is the one from /hop1 to /hop0. It must be refused
            // before it is followed, so the target is never asked and nothing is saved.
            QVERIFY(server.requestsFor("/hop0").isEmpty());
            QVERIFY(filesIn(downloadsDir()).isEmpty());
        }
    }

    void badRedirectsFail_data()
    {
        QTest::addColumn<QByteArray>("location");
        QTest::addColumn<QString>("message");
        // The route is served at /loop itself, so this one leads back to itself until the hop
        // limit stops it. The other two are refused for their scheme.
        QTest::newRow("loop") << QByteArray("/loop") << "too many HTTP redirects";
        QTest::newRow("file scheme") << QByteArray("file:///etc/passwd") << "unsupported URL";
        QTest::newRow("ftp scheme") << QByteArray("ftp://127.0.0.1/x") << "unsupported URL";
    }
    void badRedirectsFail()
    {
        QFETCH(QByteArray, location);
        QFETCH(QString, message);
        TestHttpServer server;
        TestRoute route;
        route.redirectTo = location;
        server.setRoute("/loop", route);
        TestManager manager;
        Download *download = addAndWait(manager, server.url("/loop"));
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::failed);
        QCOMPARE(download->errorMessage().value_or(QString()), message);
        QVERIFY(!QFileInfo::exists("/etc/passwd") || !QFileInfo(download->destinationPath()).exists());
    }

    void aDirectoryAtTheDestinationIsNeverReplaced()
    {
        TestHttpServer server;
        const TestRoute route = bodyRoute(1000);
        server.setRoute("/folder", route);
        const QString destination = QDir(downloadsDir()).filePath("folder");
        // The folder is not empty, so the last check can tell a folder left alone from one that
        // was removed or made anew.
        QVERIFY(QDir().mkpath(destination + "/inside"));
        TestManager manager;
        Download *download = addAndWait(manager, server.url("/folder"));
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::completed);
        // With no extension in the name, the number simply goes at the end.
        QCOMPARE(download->filename(), QString("folder (1)"));
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
        QVERIFY(QFileInfo(destination + "/inside").isDir());
    }

    void brokenBodiesFailThenRetryCompletes_data()
    {
        QTest::addColumn<TestRoute>("route");
        TestRoute dropped = bodyRoute(1500000, 6);
        dropped.dropAfterBytes = 600000;
        QTest::newRow("connection dropped mid-body") << dropped;
        TestRoute shortBody = bodyRoute(1500000, 7);
        // The server promises 1500000 bytes and sends 1000 fewer. Only the count gives this away,
        // and it must fail like the dropped connection, with the same message.
        shortBody.shortBodyBy = 1000;
        QTest::newRow("body shorter than its length") << shortBody;
    }
    void brokenBodiesFailThenRetryCompletes()
    {
        QFETCH(TestRoute, route);
        TestHttpServer server;
        server.setRoute("/flaky.bin", route);
        TestManager manager;
        Download *download = addAndWait(manager, server.url("/flaky.bin"));
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::failed);
        QCOMPARE(download->errorMessage().value_or(QString()), QString("The network connection was lost."));
        // Bytes received so far are kept for the retry, but not under the final name: a file there
        // means a complete one.
        QVERIFY(!QFileInfo::exists(download->destinationPath()));

        // The server mends; a retry goes on from the bytes already in.
        TestRoute healthy = route;
        // Only the faults are switched off; the body stays the same, so the bytes already kept
        // still fit the rest.
        healthy.dropAfterBytes = -1;
        healthy.shortBodyBy = 0;
        server.setRoute("/flaky.bin", healthy);
        // Forgets the first attempt, so whatever is recorded from here on belongs to the retry.
        server.clearRequests();
        manager.resumeDownload(download);
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::completed);
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
        const QList<RecordedRequest> retry = server.requestsFor("/flaky.bin");
        QVERIFY(!retry.isEmpty());
        // Only the form of the range is checked, because the offset depends on how many bytes were
        // kept before the failure.
        QVERIFY2(retry.last().header("Range").startsWith("bytes="), retry.last().header("Range").constData());
        QVERIFY(leftovers(manager, download).isEmpty());
    }

    // Going on from its bytes, the one connection finds its range refused or answered wrongly:
    // it starts over without a range, and nothing of the bad answer reaches the file.
    void aRangeAnsweredWronglyStartsTheOneConnectionOver_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentRange");  // empty: none
        // In a 416, the star with a length says that no range could be served and how long the
        // file really is.
        QTest::newRow("416") << 416 << QByteArray("bytes */1500000");
        // The answer claims the first 100 bytes, while the download asked to go on from far later.
        // Adding them at its offset would spoil the file.
        QTest::newRow("206 with another range") << 206 << QByteArray("bytes 0-99/1500000");
        // A partial answer that doesn't say where its bytes belong can't be placed, even if its
        // status looks right.
        QTest::newRow("206 without Content-Range") << 206 << QByteArray();
    }
    void aRangeAnsweredWronglyStartsTheOneConnectionOver()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, contentRange);
        TestHttpServer server;
        TestRoute route = bodyRoute(1500000, 8);
        // The first run has to break after some bytes, or the resume would have nothing to go on
        // from and would send no range.
        route.dropAfterBytes = 600000;
        server.setRoute("/r.bin", route);
        TestManager manager;
        EventRecorder events(manager);
        Download *download = addAndWait(manager, server.url("/r.bin"));
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::failed);

        TestRoute bad = route;
        bad.dropAfterBytes = -1;
        bad.perRequest = [status, contentRange](const RecordedRequest &request, TestRoute &answer) {
            // A request without a range gets the healthy answer in full, which is what lets the
            // second attempt complete.
            if (!request.hasHeader("Range"))
                return;
            // With honourRanges off, the status and Content-Range set here stand in place of a
            // proper partial answer.
            answer.status = status, answer.honourRanges = false;
            if (!contentRange.isEmpty())
                answer.extraHeaders.emplaceBack("Content-Range", contentRange);
        };
        server.setRoute("/r.bin", bad);
        server.clearRequests();
        manager.resumeDownload(download);
        QVERIFY(waitUntilFinished(download));
        QVERIFY2(download->status() == DownloadStatus::completed, qPrintable(download->errorMessageText()));
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
        const QList<RecordedRequest> requests = server.requestsFor("/r.bin");
        // Exactly two requests: the refused range and the fresh start. A new probe on resuming, or
        // a second try of the range, would make it more.
        QCOMPARE(requests.size(), 2);
        QVERIFY(requests.first().header("Range").startsWith("bytes="));
        QVERIFY(!requests.last().hasHeader("Range"));
        QCOMPARE(events.countNamed(EngineEvent::rangeRefused, "r.bin"), 1);
        QVERIFY(leftovers(manager, download).isEmpty());
    }

    void realLengthWinsOverTheProbedOne()
    {
        TestHttpServer server;
        TestRoute route = bodyRoute(4321, 8);
        route.perRequest = [](const RecordedRequest &request, TestRoute &answer) {
            // HEAD and a request for the first byte alone are how the size is probed. Closing both
            // without an answer leaves the download with no real length, while the plain GET works
            // normally.
            if (request.method == "HEAD" || request.header("Range") == "bytes=0-0")
                answer.closeWithoutAnswer = true;
        };
        server.setRoute("/sized", route);
        TestManager manager;
        Download *download = addAndWait(manager, server.url("/sized"));
        // 104857600 is 100 * 1024 * 1024, the size assumed when probing finds none. The 4321 bytes
        // that really arrive must replace it.
        QCOMPARE(download->filesize(), 104857600);
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::completed);
        QCOMPARE(download->filesize(), 4321);
        QCOMPARE(download->downloadedBytes(), 4321);
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
        // An assumed size is fetched over one connection.
        for (const RecordedRequest &request : server.requestsFor("/sized"))
            QVERIFY(request.method == "HEAD" || request.header("Range") == "bytes=0-0" || !request.hasHeader("Range"));
    }

    void hostRule_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("single");
        // The rule has to match a subdomain of the service's host as well, not just the bare name.
        QTest::newRow("subdomain of the service") << "download1.mediafire.com" << true;
        QTest::newRow("other host") << "127.0.0.1" << false;
    }
    void hostRule()
    {
        QFETCH(QString, host);
        QFETCH(bool, single);
        // The host rule reads only the URL: an unreachable host shows the choice in the events.
        TestManager manager;
        EventRecorder events(manager);
        // The host is only a placeholder that setHost replaces with the row's; the path stays and
        // gives the name f.bin looked for below.
        QUrl url("http://invalid.invalid/f.bin");
        url.setHost(host);
        if (host == "127.0.0.1") {
            TestHttpServer server;
            // 3000000 bytes are over the 2 MiB limit, so a small size can't be the reason for
            // using one connection here.
            server.setRoute("/f.bin", bodyRoute(3000000));
            Download *download = addAndWait(manager, server.url("/f.bin"));
            QVERIFY(waitUntilFinished(download));
            QCOMPARE(events.has(EngineEvent::oneConnectionHost), single);
            return;
        }
        url.setPort(1);  // refused at once
        Download *download = addAndWait(manager, url);
        QVERIFY(download);
        // The event is already there when addAndWait returns, although nothing could be fetched:
        // the choice is made before any transfer.
        QCOMPARE(events.has(EngineEvent::oneConnectionHost), single);
        // Its request goes out once its partial file is made.
        QTRY_VERIFY_WITH_TIMEOUT(events.hasNamed(EngineEvent::singleStarted, "f.bin"), 30000);
        // The outcome is left unchecked, since nothing is served at that port; the wait only lets
        // the attempt end before the manager is destroyed.
        QVERIFY(waitUntilFinished(download));
    }
};

KESTRIFY_TEST_GUILESS_MAIN(SingleTransferTest)
#include "tst_single_transfer.moc"
