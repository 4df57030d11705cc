// The whole app killed with SIGKILL at points of a segmented download and started again on the
// same folders: each time the download ends complete and byte-identical.
#include "AppProcess.h"
#include "TestEnvironment.h"
#include "TestHttpServer.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUuid>
#include <QtTest>
#include <csignal>

namespace {
constexpr qint64 kSize = 6 * 1024 * 1024 + 5;

QString storePath() { return TestEnvironment::setUp().root() + "/data/Kestrify/downloads.sqlite"; }

// A statement on the app's list, from outside the app as another process would run it.
QVariant onStore(const QString &sql, bool write = false)
{
    if (!QFileInfo::exists(storePath()))
        return {};
    QVariant value;
    const QString name = QUuid::createUuid().toString();
    {
        QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", name);
        database.setDatabaseName(storePath());
        database.setConnectOptions(write ? QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000")
                                         : QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        if (database.open()) {
            QSqlQuery query(database);
            if (query.exec(sql) && query.next())
                value = query.value(0);
        }
    }
    QSqlDatabase::removeDatabase(name);
    return value;
}

// Each range's recorded bytes as the partial file holds them: empty when they all match the source.
QString recordedBytesNotOnDisk(const QString &partialPath, const QByteArray &source)
{
    QFile partial(partialPath);
    if (!partial.open(QIODevice::ReadOnly))
        return QStringLiteral("no partial file");
    QString mismatches;
    const QString name = QUuid::createUuid().toString();
    {
        QSqlDatabase database = QSqlDatabase::addDatabase("QSQLITE", name);
        database.setDatabaseName(storePath());
        database.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (!database.open())
            return QStringLiteral("no store");
        QSqlQuery query(database);
        query.exec("SELECT idx, start_byte, end_byte, durable_bytes FROM chunks");
        while (query.next()) {
            const qint64 start = query.value(1).toLongLong();
            const qint64 durable = query.value(3).toLongLong();
            partial.seek(start);
            if (partial.read(durable) != source.mid(start, durable))
                mismatches += QStringLiteral("range %1 (%2, %3 bytes) ").arg(query.value(0).toInt()).arg(start).arg(durable);
        }
    }
    QSqlDatabase::removeDatabase(name);
    return mismatches;
}

qint64 recordedBytes() { return onStore("SELECT COALESCE(SUM(durable_bytes), 0) FROM chunks").toLongLong(); }

bool started(AppProcess &app)
{
    return app.process.waitForStarted(10000) && app.waitForLine(QStringLiteral("🌐 Download server running on")) &&
           app.bridgePort() != 0;
}

void killHard(AppProcess &app)
{
    ::kill(pid_t(app.process.processId()), SIGKILL);
    app.process.waitForFinished(30000);
}
}  // namespace

class TestAppCrash : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        QFile::remove(storePath());
        QDir(downloads()).removeRecursively();
        QDir().mkpath(downloads());
    }

    void killedThenStartedAgainCompletes_data()
    {
        QTest::addColumn<QString>("point");
        QTest::newRow("early") << "early";
        QTest::newRow("mid-transfer") << "mid-transfer";
        QTest::newRow("while paused") << "while paused";
        QTest::newRow("right after the last byte") << "last byte";
    }
    void killedThenStartedAgainCompletes()
    {
        QFETCH(QString, point);
        TestHttpServer server;
        TestRoute route;
        route.body = testBytes(kSize, 61);
        route.bytesPerSecond = 60000;  // per connection
        route.etag = "\"crash\"";
        server.setRoute("/crash.bin", route);
        const QString target = QDir(downloads()).filePath("crash.bin");
        {
            AppProcess app;
            QVERIFY2(started(app), qPrintable(app.output));
            QCOMPARE(postDownload(app.bridgePort(), server.url("/crash.bin")), QByteArray("HTTP/1.1 200 OK"));
            QVERIFY2(app.waitForLine(QStringLiteral("📥 Starting chunk")), qPrintable(app.output));
            // Early: once the list holds the download's chunk plan, before its bytes are in.
            QVERIFY(QTest::qWaitFor([] { return onStore("SELECT COUNT(*) FROM chunks WHERE end_byte >= 0").toInt() > 0; },
                                    30000));
            if (point == "mid-transfer" || point == "while paused") {
                QVERIFY(QTest::qWaitFor([] { return recordedBytes() >= kSize / 4; }, 60000));
            } else if (point == "last byte") {
                TestRoute fast = route;
                fast.bytesPerSecond = 0;
                server.setRoute("/crash.bin", fast);
                QVERIFY2(app.waitForLine(QStringLiteral("🎉 All chunks complete"), 60000), qPrintable(app.output));
            }
            killHard(app);
        }
        QVERIFY(!QFileInfo::exists(target) || point == "last byte");
        if (point != "last byte") {
            const QString wrong = recordedBytesNotOnDisk(QDir(downloads()).filePath(".crash.bin.kestrify-part"), route.body);
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        }
        if (point == "while paused") {
            // The list as a pause leaves it (the app writes a status change at once), then killed
            // again while paused: the download stays paused and keeps its bytes.
            onStore("UPDATE downloads SET status = 'Paused'", true);
            const qint64 kept = recordedBytes();
            {
                AppProcess app;
                QVERIFY2(started(app), qPrintable(app.output));
                server.clearRequests();
                QTest::qWait(1500);
                QVERIFY(server.requestsFor("/crash.bin").isEmpty());
                killHard(app);
            }
            QCOMPARE(onStore("SELECT status FROM downloads").toString(), QStringLiteral("Paused"));
            QCOMPARE(recordedBytes(), kept);
            // Resumed as the next launch after the user's Resume would find it.
            onStore("UPDATE downloads SET status = 'Downloading'", true);
        }
        TestRoute fast = route;
        fast.bytesPerSecond = 0;
        server.setRoute("/crash.bin", fast);
        AppProcess app;
        completesAfterLaunch(app, target, route.body);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(QDir(downloads()).entryList(QDir::Files | QDir::Hidden), QStringList{"crash.bin"});
        QVERIFY(::kill(pid_t(app.process.processId()), SIGTERM) == 0);
        QVERIFY2(app.process.waitForFinished(30000), "the app did not end on the signal");
    }

    // Accepted means kept: killed after the bridge's 200 while the server still holds the probe's
    // HEAD, the download is in the list at the next launch and goes on to the end.
    void killedWhileTheProbeWaitsComesBack()
    {
        TestHttpServer server;
        TestRoute route;
        route.body = testBytes(kSize, 62);
        route.etag = "\"held\"";
        // Every HEAD waits until the test lets it go (or a long failure bound passes).
        auto release = std::make_shared<QSemaphore>();
        route.perRequest = [release](const RecordedRequest &request, TestRoute &) {
            if (request.method == "HEAD" && release->tryAcquire(1, 120000))
                release->release();
        };
        server.setRoute("/held.bin", route);
        const QString target = QDir(downloads()).filePath("held.bin");
        {
            AppProcess app;
            QVERIFY2(started(app), qPrintable(app.output));
            QCOMPARE(postDownload(app.bridgePort(), server.url("/held.bin")), QByteArray("HTTP/1.1 200 OK"));
            // Already in the file when the answer came, before the probe has its answer.
            QCOMPARE(onStore("SELECT COUNT(*) FROM downloads").toInt(), 1);
            QCOMPARE(onStore("SELECT status FROM downloads").toString(), QStringLiteral("Queued"));
            QCOMPARE(onStore("SELECT awaiting_probe FROM downloads").toInt(), 1);
            QCOMPARE(onStore("SELECT url FROM downloads").toString(), server.url("/held.bin").toString(QUrl::FullyEncoded));
            QVERIFY(!app.hasLine(QStringLiteral("📦 File:")));
            killHard(app);
        }
        release->release();
        AppProcess app;
        completesAfterLaunch(app, target, route.body);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(onStore("SELECT awaiting_probe FROM downloads").toInt(), 0);
        QCOMPARE(QDir(downloads()).entryList(QDir::Files | QDir::Hidden), QStringList{"held.bin"});
        QVERIFY(::kill(pid_t(app.process.processId()), SIGTERM) == 0);
        QVERIFY2(app.process.waitForFinished(30000), "the app did not end on the signal");
    }

private:
    static QString downloads() { return TestEnvironment::setUp().downloadsDir(); }

    // The app started again finds the download and ends it at `target`, byte-identical to `body`,
    // recorded as completed.
    static void completesAfterLaunch(AppProcess &app, const QString &target, const QByteArray &body)
    {
        QVERIFY2(started(app), qPrintable(app.output));
        const bool whole = QTest::qWaitFor([&] {
            app.waitForLine(QStringLiteral("✅ Download completed"), 100);
            return QFileInfo::exists(target) && QFileInfo(target).size() == kSize;
        }, 60000);
        QVERIFY2(whole, qPrintable(app.output));
        QCOMPARE(sha256OfFile(target), sha256OfBytes(body));
        QTRY_COMPARE_WITH_TIMEOUT(onStore("SELECT status FROM downloads").toString(), QStringLiteral("Completed"), 30000);
    }
};

KESTRIFY_TEST_GUILESS_MAIN(TestAppCrash)
#include "tst_app_crash.moc"
