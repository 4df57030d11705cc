// A download's speed over the real engine and the loopback test server: after a pause and a
// resume, and after a relaunch from the kept list, the record reads the rate the server sends
// at now, not the average since the download was added nor one that counts the bytes from before;
// its time left goes with it; and the gauge is the sum of the running downloads' rates.
//
// Each file is sent fast for its first part (every answer's first `fast` bytes, for a second or
// two), then at a slow pace: a rate that still counted the fast bytes after the pause or the
// relaunch would read far above that pace, and the average since the add (an hour or a day ago)
// far below it.
#include "EngineFixture.h"
#include "store/DownloadStore.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <atomic>
#include <memory>

namespace {
constexpr int patience = 30000;
constexpr qint64 kFastPace = 600000;  // bytes a second of each answer's fast part
constexpr qint64 kPace = 40000;       // bytes a second of each answer after it

struct SpeedCase {
    qint64 size = 0;
    qint64 fast = 0;       // per answer
    int connections = 0;   // the download's
};

SpeedCase oneConnection() { return {1200000, 1000000, 1}; }
SpeedCase fourChunks() { return {4 * 1048576, 768 * 1024, 4}; }

// The first `fast` bytes of each answer at the fast pace, the rest at the slow one; once `paced`
// is set, new answers are slow from their first byte.
TestRoute fastThenPaced(const SpeedCase &file, quint32 seed, std::shared_ptr<std::atomic<bool>> paced = {})
{
    TestRoute route;
    route.body = testBytes(file.size, seed);
    route.etag = "\"v1\"";
    route.bytesPerSecond = kPace;
    route.firstPartBytes = file.fast;
    route.firstPartBytesPerSecond = kFastPace;
    if (paced)
        route.perRequest = [paced](const RecordedRequest &, TestRoute &answer) {
            if (paced->load())
                answer.firstPartBytes = 0;
        };
    return route;
}

// Every connection of the download has had its fast part.
bool pastTheFastPart(const Download *download, const SpeedCase &file)
{
    const QList<DownloadChunk> chunks = download->chunks();
    if (chunks.isEmpty())
        return download->downloadedBytes() >= file.fast;
    for (const DownloadChunk &chunk : chunks)
        if (chunk.downloadedBytes < std::min(file.fast, chunk.length()))
            return false;
    return true;
}

// The record's first rate after a (re)start lies within 3× of the pace of its connections, and
// the average since `startedAt` is far below it: that is not what it shows.
void checkReadsThePace(const Download *download, const SpeedCase &file)
{
    QTRY_VERIFY_WITH_TIMEOUT(download->speed() > 0, patience);
    const double speed = download->speed();
    const double pace = double(kPace) * file.connections;
    QVERIFY2(speed >= pace / 3 && speed <= pace * 3, qPrintable(QString::number(speed)));
    const double seconds = double(download->startedAt()->msecsTo(QDateTime::currentDateTime())) / 1000.0;
    const double lifetimeAverage = double(download->downloadedBytes()) / seconds;
    QVERIFY2(speed > 20 * lifetimeAverage, qPrintable(QStringLiteral("%1 %2").arg(speed).arg(lifetimeAverage)));
    // The time left is told at that rate, from the count of the same moment (a little before now).
    const double rest = double(download->filesize() - download->downloadedBytes());
    const qint64 atThatRate = qint64(rest / speed);
    QVERIFY2(download->secondsLeft() >= atThatRate && download->secondsLeft() <= atThatRate + 10,
             qPrintable(QStringLiteral("%1 %2").arg(download->secondsLeft()).arg(atThatRate)));
}
}  // namespace

Q_DECLARE_METATYPE(SpeedCase)

class DownloadSpeedTest : public QObject {
    Q_OBJECT
private slots:
    void init() { QVERIFY(m_folder.reset()); }

    void afterPauseAndResume_data()
    {
        QTest::addColumn<SpeedCase>("file");
        QTest::newRow("one connection") << oneConnection();
        QTest::newRow("four chunks") << fourChunks();
    }
    void afterPauseAndResume()
    {
        QFETCH(SpeedCase, file);
        TestHttpServer server;
        const auto paced = std::make_shared<std::atomic<bool>>(false);
        const TestRoute route = fastThenPaced(file, 31, paced);
        server.setRoute("/paused.bin", route);
        TestManager manager;
        Download *download = addAndWait(manager, server.url("/paused.bin"));
        QVERIFY(download);
        QVERIFY(QTest::qWaitFor([&] { return pastTheFastPart(download, file); }, patience));
        QCOMPARE(download->chunkCount(), file.connections == 1 ? 0 : file.connections);
        // Added an hour ago, and waiting since.
        download->setStartedAt(QDateTime::currentDateTime().addSecs(-3600));

        manager.pauseDownload(download);
        QCOMPARE(download->status(), DownloadStatus::paused);
        paced->store(true);
        manager.resumeDownload(download);
        QCOMPARE(download->status(), DownloadStatus::downloading);
        // Told at once: no rate yet, rather than the one from before the pause.
        QCOMPARE(download->speed(), 0.0);
        QCOMPARE(download->secondsLeft(), qint64(-1));
        checkReadsThePace(download, file);

        QVERIFY(waitUntilFinished(download, 120000));
        QCOMPARE(download->status(), DownloadStatus::completed);
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
    }

    void afterARelaunch_data()
    {
        QTest::addColumn<SpeedCase>("file");
        QTest::newRow("one connection") << oneConnection();
        QTest::newRow("four chunks") << fourChunks();
    }
    void afterARelaunch()
    {
        QFETCH(SpeedCase, file);
        TestHttpServer server;
        const TestRoute route = fastThenPaced(file, 32);
        server.setRoute("/kept.bin", route);
        {
            DownloadStore store(m_folder.storePath());
            TestManager manager;
            QVERIFY(useStoreAndWait(manager, store, patience));
            Download *download = addAndWait(manager, server.url("/kept.bin"));
            QVERIFY(download);
            QVERIFY(QTest::qWaitFor([&] { return pastTheFastPart(download, file); }, patience));
        }  // the manager goes mid-download, as at quit

        // It was added a day ago.
        {
            QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("backdate"));
            database.setDatabaseName(m_folder.storePath());
            QVERIFY(database.open());
            QSqlQuery query(database);
            QVERIFY(query.exec(QStringLiteral("UPDATE downloads SET added_at = added_at - 86400000")));
            QCOMPARE(query.numRowsAffected(), 1);
        }
        QSqlDatabase::removeDatabase(QStringLiteral("backdate"));
        // Paced from the first byte of every new answer now.
        TestRoute paced = route;
        paced.firstPartBytes = 0;
        server.setRoute("/kept.bin", paced);

        DownloadStore store(m_folder.storePath());
        TestManager manager;
        QVERIFY(useStoreAndWait(manager, store, patience));
        QCOMPARE(manager.downloads().size(), 1);
        Download *download = manager.downloads().first();
        QVERIFY(download->startedAt()->secsTo(QDateTime::currentDateTime()) >= 86400);
        QVERIFY(download->downloadedBytes() > 0);
        checkReadsThePace(download, file);

        QVERIFY(waitUntilFinished(download, 120000));
        QCOMPARE(download->status(), DownloadStatus::completed);
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
    }

    // At each tick the gauge is the sum of what the running downloads' records read then; a
    // paused one adds nothing.
    void theGaugeIsTheSumOfTheRunningDownloads()
    {
        TestHttpServer server;
        const SpeedCase file{300000, 0, 1};
        TestRoute route = fastThenPaced(file, 33);
        server.setRoute("/a.bin", route);
        route.body = testBytes(file.size, 34);
        server.setRoute("/b.bin", route);
        TestManager manager;
        Download *a = addAndWait(manager, server.url("/a.bin"));
        Download *b = addAndWait(manager, server.url("/b.bin"));
        QVERIFY(a && b);

        int ticks = 0;
        bool summed = true;
        double lastSum = 0;
        connect(&manager, &DownloadManager::globalSpeedChanged, this, [&] {
            double sum = 0;
            for (const Download *download : manager.downloads())
                if (download->status() == DownloadStatus::downloading)
                    sum += download->speed();
            summed = summed && sum == manager.globalSpeed();
            lastSum = sum;
            ++ticks;
        });
        // Both at their pace: two connections' worth.
        QTRY_VERIFY_WITH_TIMEOUT(a->speed() > 0 && b->speed() > 0 && ticks > 0 && lastSum == a->speed() + b->speed(),
                                 patience);
        QVERIFY2(manager.globalSpeed() >= 2.0 * kPace / 3 && manager.globalSpeed() <= 6.0 * kPace,
                 qPrintable(QString::number(manager.globalSpeed())));
        // One paused: the other alone.
        manager.pauseDownload(a);
        QTRY_VERIFY_WITH_TIMEOUT(manager.globalSpeed() == b->speed() && b->speed() > 0, patience);
        QVERIFY(summed);

        manager.resumeDownload(a);
        QVERIFY(waitUntilFinished(a, 120000) && waitUntilFinished(b, 120000));
        QCOMPARE(sha256OfFile(a->destinationPath()), sha256OfBytes(testBytes(file.size, 33)));
        QCOMPARE(sha256OfFile(b->destinationPath()), sha256OfBytes(testBytes(file.size, 34)));
        // Nothing runs: the gauge falls to nothing at the next tick.
        QTRY_COMPARE_WITH_TIMEOUT(manager.globalSpeed(), 0.0, patience);
        QVERIFY(summed);
    }

private:
    StoreFolder m_folder;
};

KESTRIFY_TEST_GUILESS_MAIN(DownloadSpeedTest)
#include "tst_download_speed.moc"
