// One speed limit for all downloads together, held by running transfers and changed while
// they run. Rates are averages over several seconds, with room for a busy machine below the
// limit; above it the limit itself is what is tested.
#include "EngineFixture.h"

#include <QElapsedTimer>

namespace {
constexpr qint64 kSize = 24 * 1000 * 1000;  // far more than a test lets through
constexpr double kWindowSeconds = 4;

qint64 bytesOf(const QList<Download *> &downloads)
{
    qint64 total = 0;
    for (const Download *download : downloads)
        total += download->downloadedBytes();
    return total;
}

// Waits `warmUp` seconds, then measures the aggregate rate over the window in bytes per second.
double measuredRate(const QList<Download *> &downloads, double warmUp = 2)
{
    QTest::qWait(int(warmUp * 1000));
    QElapsedTimer clock;
    const qint64 before = bytesOf(downloads);
    clock.start();
    QTest::qWait(int(kWindowSeconds * 1000));
    return double(bytesOf(downloads) - before) / (double(clock.nsecsElapsed()) / 1e9);
}

// An upper bound of 10 % over the limit; a lower one that a loaded machine still meets.
bool heldAt(double rate, double limit) { return rate <= limit * 1.10 && rate >= limit * 0.70; }

QString describe(double rate, double limit) { return QStringLiteral("%1 B/s for a limit of %2").arg(rate, 0, 'f', 0).arg(limit); }
}  // namespace

class SpeedLimitTest : public QObject {
    Q_OBJECT
private slots:
    void init() { resetDownloads(); }

    void heldForOneAndForSeveral_data()
    {
        QTest::addColumn<int>("downloads");
        QTest::addColumn<qint64>("connections");
        QTest::addColumn<qint64>("limit");
        QTest::newRow("one download, one connection") << 1 << qint64(1) << qint64(400000);
        QTest::newRow("one download, four chunks") << 1 << qint64(4) << qint64(800000);
        QTest::newRow("three downloads, four chunks each") << 3 << qint64(4) << qint64(900000);
    }
    void heldForOneAndForSeveral()
    {
        QFETCH(int, downloads);
        QFETCH(qint64, connections);
        QFETCH(qint64, limit);
        TestHttpServer server;
        TestManager manager;
        manager.values.maxConnections = connections;
        manager.values.speedLimitBytesPerSecond = limit;
        QList<Download *> running;
        QList<QByteArray> bodies;
        for (int i = 0; i < downloads; ++i) {
            TestRoute route;
            route.body = testBytes(connections == 1 ? 2000000 : kSize, quint32(40 + i));
            bodies.append(route.body);
            const QByteArray path = "/limited" + QByteArray::number(i) + ".bin";
            server.setRoute(path, route);
            Download *download = addAndWait(manager, server.url(QString::fromLatin1(path)));
            QVERIFY(download);
            running.append(download);
        }
        if (connections == 1) {
            // A small file on one connection: measured over its whole life, then checked whole.
            QElapsedTimer clock;
            clock.start();
            QVERIFY(waitUntilFinished(running[0], 60000));
            const double rate = double(bodies[0].size()) / (double(clock.nsecsElapsed()) / 1e9);
            QVERIFY2(rate <= limit * 1.10, qPrintable(describe(rate, limit)));
            QCOMPARE(sha256OfFile(running[0]->destinationPath()), sha256OfBytes(bodies[0]));
            return;
        }
        const double rate = measuredRate(running);
        QVERIFY2(heldAt(rate, double(limit)), qPrintable(describe(rate, double(limit))));
        // Lifted: the downloads finish at full speed, whole.
        manager.values.speedLimitBytesPerSecond = 0;
        manager.applySettings();
        for (int i = 0; i < downloads; ++i) {
            QVERIFY(waitUntilFinished(running[i], 120000));
            QCOMPARE(running[i]->status(), DownloadStatus::completed);
            QCOMPARE(sha256OfFile(running[i]->destinationPath()), sha256OfBytes(bodies[i]));
        }
    }

    // A new limit reaches the transfers already running.
    void changedWhileRunning()
    {
        TestHttpServer server;
        TestRoute route;
        route.body = testBytes(kSize, 77);
        server.setRoute("/changing.bin", route);
        TestManager manager;
        manager.values.speedLimitBytesPerSecond = 1500000;
        Download *download = addAndWait(manager, server.url("/changing.bin"));
        QVERIFY(download);
        const double first = measuredRate({download});
        QVERIFY2(heldAt(first, 1500000), qPrintable(describe(first, 1500000)));

        manager.values.speedLimitBytesPerSecond = 500000;
        manager.applySettings();
        const double second = measuredRate({download}, 3.5);
        QVERIFY2(heldAt(second, 500000), qPrintable(describe(second, 500000)));

        manager.values.speedLimitBytesPerSecond = 0;
        manager.applySettings();
        QVERIFY(waitUntilFinished(download, 120000));
        QCOMPARE(download->status(), DownloadStatus::completed);
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
    }
};

KESTRIFY_TEST_GUILESS_MAIN(SpeedLimitTest)
#include "tst_speed_limit.moc"
