// Pausing, resuming and cancelling downloads of both kinds, and what stays on disk afterwards.
#include "EngineFixture.h"

#include <QProcess>
#include <unistd.h>

namespace {
constexpr qint64 kSmall = 1500000;          // one connection
constexpr qint64 kLarge = 3 * 1024 * 1024;  // four chunks

TestRoute throttled(qint64 size, quint32 seed, qint64 rate = 1500000)
{
    TestRoute route;
    route.body = testBytes(size, seed);
    route.bytesPerSecond = rate;
    route.etag = "\"v1\"";
    return route;
}

bool waitForBytes(const Download *download, qint64 atLeast)
{
    return QTest::qWaitFor([&] { return download->downloadedBytes() >= atLeast; }, 20000);
}
}  // namespace

class PauseResumeCancelTest : public QObject {
    Q_OBJECT
private slots:
    void init() { resetDownloads(); }

    void pauseAndResumeOneConnection_data()
    {
        QTest::addColumn<int>("cycles");
        QTest::newRow("once") << 1;
        QTest::newRow("three times") << 3;
    }
    void pauseAndResumeOneConnection()
    {
        QFETCH(int, cycles);
        TestHttpServer server;
        const TestRoute route = throttled(kSmall, 11);
        server.setRoute("/one.bin", route);
        TestManager manager;
        EventRecorder events(manager);
        Download *download = addAndWait(manager, server.url("/one.bin"));
        QVERIFY(download->chunks().isEmpty());
        for (int cycle = 1; cycle <= cycles; ++cycle) {
            QVERIFY(waitForBytes(download, cycle * kSmall / (cycles + 2)));
            events.clear();
            manager.pauseDownload(download);
            QCOMPARE(download->status(), DownloadStatus::paused);
            QCOMPARE(events.countNamed(EngineEvent::paused, "one.bin"), 1);
            QVERIFY(!manager.job(download->id())->hasSingleTask());  // at once
            QTRY_VERIFY_WITH_TIMEOUT(manager.job(download->id())->hasResumeData(), 30000);
            QTRY_VERIFY_WITH_TIMEOUT(events.has(EngineEvent::resumeDataSaved), 30000);
            QCOMPARE(events.count(EngineEvent::cancelledForPause, ofDownload(download)), 1);
            QCOMPARE(events.count(EngineEvent::resumeDataSaved, ofDownload(download)), 1);
            const qint64 saved = events.of(EngineEvent::resumeDataSaved).first().bytes;
            QVERIFY(saved > 0);
            server.clearRequests();
            manager.resumeDownload(download);
            QCOMPARE(download->status(), DownloadStatus::downloading);
            QCOMPARE(events.countNamed(EngineEvent::resumed, "one.bin"), 1);
            // The block the pause saved is the one the transfer goes on from.
            QCOMPARE(events.count(EngineEvent::resumingFromData, [saved](const EngineEvent &e) { return e.bytes == saved; }), 1);
            QVERIFY(!manager.job(download->id())->hasResumeData());
            QTRY_VERIFY_WITH_TIMEOUT(!server.requestsFor("/one.bin").isEmpty(), 30000);
            const RecordedRequest request = server.requestsFor("/one.bin").first();
            QVERIFY2(request.header("Range").startsWith("bytes="), request.header("Range").constData());
            QCOMPARE(request.header("If-Range"), QByteArray("\"v1\""));
        }
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::completed);
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
        QVERIFY(!events.has(EngineEvent::cancelledUnexpectedly));
        QVERIFY(leftovers(manager, download).isEmpty());
    }

    void aFileThatChangedWhilePausedStartsOver()
    {
        TestHttpServer server;
        server.setRoute("/changing.bin", throttled(kSmall, 12));
        TestManager manager;
        Download *download = addAndWait(manager, server.url("/changing.bin"));
        QVERIFY(waitForBytes(download, kSmall / 3));
        manager.pauseDownload(download);
        QTRY_VERIFY_WITH_TIMEOUT(manager.job(download->id())->hasResumeData(), 30000);
        TestRoute changed = throttled(kSmall + 777, 13, 0);
        changed.etag = "\"v2\"";
        server.setRoute("/changing.bin", changed);
        manager.resumeDownload(download);
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::completed);
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(changed.body));
        QCOMPARE(download->downloadedBytes(), kSmall + 777);
    }

    void resumeBeforeTheResumeDataArrived()
    {
        TestHttpServer server;
        const TestRoute route = throttled(kSmall, 14);
        server.setRoute("/quick.bin", route);
        TestManager manager;
        Download *download = addAndWait(manager, server.url("/quick.bin"));
        QVERIFY(waitForBytes(download, kSmall / 4));
        manager.pauseDownload(download);
        manager.resumeDownload(download);  // the block has not come back yet
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::completed);
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
        QTRY_VERIFY_WITH_TIMEOUT(!manager.job(download->id())->hasResumeData(), 30000);
    }

    void pauseAndResumeChunks_data()
    {
        QTest::addColumn<int>("cycles");
        QTest::addColumn<int>("pauseMs");
        QTest::newRow("once") << 1 << 200;
        QTest::newRow("three times") << 3 << 100;
        QTest::newRow("a long pause") << 1 << 3000;
    }
    void pauseAndResumeChunks()
    {
        QFETCH(int, cycles);
        QFETCH(int, pauseMs);
        TestHttpServer server;
        const TestRoute route = throttled(kLarge, 15, 600000);
        server.setRoute("/four.bin", route);
        TestManager manager;
        EventRecorder events(manager);
        Download *download = addAndWait(manager, server.url("/four.bin"));
        QCOMPARE(download->chunks().size(), 4);
        for (int cycle = 1; cycle <= cycles; ++cycle) {
            QVERIFY(waitForBytes(download, cycle * kLarge / (cycles + 2)));
            events.clear();
            manager.pauseDownload(download);
            QVERIFY(events.has(EngineEvent::chunksSuspended, [](const EngineEvent &e) { return e.count == 4; }));
            QCOMPARE(manager.job(download->id())->chunkTaskCount(), 4);
            QTest::qWait(pauseMs);
            // Counters stand still and no connection is held open meanwhile.
            const qint64 still = download->downloadedBytes();
            QTest::qWait(300);
            QCOMPARE(download->downloadedBytes(), still);
            QTRY_VERIFY_WITH_TIMEOUT(server.openConnections() <= 1, 30000);
            manager.resumeDownload(download);
            QVERIFY(events.has(EngineEvent::chunksResumed, [](const EngineEvent &e) { return e.count == 4; }));
        }
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::completed);
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
        QVERIFY(leftovers(manager, download).isEmpty());
        QVERIFY(!events.has(EngineEvent::cancelledUnexpectedly));
    }

    void cancelLeavesNothing_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("pauseFirst");
        QTest::addColumn<bool>("waitForAChunk");
        QTest::newRow("running, one connection") << kSmall << false << false;
        QTest::newRow("paused, one connection") << kSmall << true << false;
        QTest::newRow("running, chunks") << kLarge << false << false;
        QTest::newRow("paused, chunks") << kLarge << true << false;
        QTest::newRow("with a finished chunk") << kLarge << false << true;
    }
    void cancelLeavesNothing()
    {
        QFETCH(qint64, size);
        QFETCH(bool, pauseFirst);
        QFETCH(bool, waitForAChunk);
        TestHttpServer server;
        TestRoute route = throttled(size, 16, 400000);
        if (waitForAChunk) {
            route.bytesPerSecond = 0;
            route.perRequest = [](const RecordedRequest &request, TestRoute &answer) {
                if (!request.header("Range").startsWith("bytes=0-"))
                    answer.bytesPerSecond = 100000;
            };
        }
        server.setRoute("/c.bin", route);
        TestManager manager;
        EventRecorder events(manager);
        Download *download = addAndWait(manager, server.url("/c.bin"));
        if (waitForAChunk)
            QVERIFY(QTest::qWaitFor([&] { return download->chunks().value(0).isComplete; }, 20000));
        else
            QVERIFY(waitForBytes(download, 100000));
        if (pauseFirst) {
            manager.pauseDownload(download);
            QTest::qWait(300);
        }
        const QUuid id = download->id();
        const QString destination = download->destinationPath();
        const QString prefix = download->idText();
        manager.cancelDownload(download);
        QCOMPARE(events.countNamed(EngineEvent::cancelled, "c.bin"), 1);
        QVERIFY(!manager.activeDownloads().contains(id));
        // The job went, and with it its tasks, resume data and cookies.
        QVERIFY(!manager.job(id));
        QTRY_VERIFY_WITH_TIMEOUT(QDir(manager.temporaryDirectory()).entryList({prefix + "*"}, QDir::Files).isEmpty(), 30000);
        QTest::qWait(300);  // late events of the stopped tasks change nothing
        QVERIFY(QDir(manager.temporaryDirectory()).entryList({prefix + "*"}, QDir::Files).isEmpty());
        QVERIFY(!QFileInfo::exists(destination));
        QVERIFY(filesIn(downloadsDir()).isEmpty());
        QVERIFY(!events.has(EngineEvent::cancelledUnexpectedly));
        // One event for the one task a pause cancelled; none for the tasks the cancel stopped.
        QCOMPARE(events.count(EngineEvent::cancelledForPause), pauseFirst && size == kSmall ? 1 : 0);
        // The stopped tasks report nothing more of the download (no failure, chunk or completion);
        // only the resume data a pause asked for may still come.
        const qsizetype cancelledAt = events.indexOf(EngineEvent::cancelled);
        for (const EngineEvent &event : events.all().mid(cancelledAt + 1))
            QVERIFY2(event.download != id || event.kind == EngineEvent::resumeDataSaved, qPrintable(eventLogLine(event)));
        // Stopped transfers close their connections; idle kept-alive ones (the probe's, a finished chunk's) may stay.
        QTRY_VERIFY_WITH_TIMEOUT(server.openConnections() <= (waitForAChunk ? 2 : 1), 30000);
    }

    void aFileLargerThanTheFreeSpaceFailsAtOnce()
    {
        if (::geteuid() != 0)
            QSKIP("mounting a small filesystem needs root");
        const QString small = TestEnvironment::setUp().root() + "/small-disk";
        QDir().mkpath(small);
        if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=2m", "tmpfs", small}) != 0)
            QSKIP("this machine does not allow mounting a tmpfs");
        struct Unmount {
            QString path;
            ~Unmount() { QProcess::execute("umount", {path}); }
        } unmount{small};

        TestHttpServer server;
        TestRoute route;
        route.body = testBytes(kLarge, 17);
        server.setRoute("/full.bin", route);
        TestRoute fits;
        fits.body = testBytes(500000, 18);
        server.setRoute("/fits.bin", fits);
        TestManager manager;
        manager.values.downloadFolder = small;
        EventRecorder events(manager);
        Download *download = addAndWait(manager, server.url("/full.bin"));
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::failed);
        // It fails before fetching a byte, saying how much is needed and how much is free.
        const QString message = download->errorMessage().value_or(QString());
        QVERIFY2(message.startsWith("Not enough disk space for full.bin: 3.1 MB needed, ") && message.endsWith(" free"),
                 qPrintable(message));
        QVERIFY(events.all().contains(EngineEvent{.kind = EngineEvent::spaceShort, .download = download->id(), .message = message}));
        for (const RecordedRequest &request : server.requestsFor("/full.bin"))
            QVERIFY(request.method == "HEAD" || request.header("Range") == "bytes=0-0");
        QVERIFY(filesIn(small).isEmpty());  // nothing partial beside or under the final name

        // The disk has room again for a smaller file: other downloads go on.
        Download *other = addAndWait(manager, server.url("/fits.bin"));
        QVERIFY(waitUntilFinished(other));
        QCOMPARE(other->status(), DownloadStatus::completed);
        QCOMPARE(sha256OfFile(other->destinationPath()), sha256OfBytes(fits.body));
        manager.cancelDownload(download);
    }
};

KESTRIFY_TEST_GUILESS_MAIN(PauseResumeCancelTest)
#include "tst_pause_resume_cancel.moc"
