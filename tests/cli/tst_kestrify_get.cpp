// kestrify-get as a user runs it: exit codes, messages, Ctrl-C, and nothing left behind.
#include "TestEnvironment.h"
#include "TestHttpServer.h"
#include "cli/RateArgument.h"

#include <QDir>
#include <QProcess>
#include <csignal>

namespace {
QString program;

QString cacheTemporaryDirectory()
{
    return TestEnvironment::setUp().root() + "/cache-home/Kestrify/Kestrify/tmp";
}

QStringList temporaryFiles() { return QDir(cacheTemporaryDirectory()).entryList(QDir::Files | QDir::Hidden); }

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

Run run(const QStringList &arguments, const std::function<void(QProcess &)> &whileRunning = {})
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CACHE_HOME", TestEnvironment::setUp().root() + "/cache-home");
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    process.waitForStarted();
    if (whileRunning)
        whileRunning(process);
    process.waitForFinished(120000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}
}  // namespace

class KestrifyGetTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        QDir(folder()).removeRecursively();
        QDir().mkpath(folder());
    }

    void downloadsEveryURLAndExitsZero()
    {
        TestHttpServer server;
        TestRoute small;
        small.body = testBytes(100000, 31);
        TestRoute large;
        large.body = testBytes(5 * 1024 * 1024, 32);
        server.setRoute("/small.bin", small);
        server.setRoute("/large.bin", large);
        const Run result = run({server.url("/small.bin").toString(), server.url("/large.bin").toString(), "--dir", folder(),
                                "--connections", "8"});
        QCOMPARE(result.exitCode, 0);
        QVERIFY(result.out.contains("✅ Download completed: small.bin"));
        QVERIFY(result.out.contains("⚡ Starting multi-threaded download with 8 connections"));
        QCOMPARE(sha256OfFile(folder() + "/small.bin"), sha256OfBytes(small.body));
        QCOMPARE(sha256OfFile(folder() + "/large.bin"), sha256OfBytes(large.body));
        QVERIFY(temporaryFiles().isEmpty());
    }

    void aFailureExitsOneWithItsMessage()
    {
        TestHttpServer server;
        TestRoute good;
        good.body = testBytes(1000, 33);
        server.setRoute("/good", good);
        TestRoute missing;
        missing.status = 404;
        server.setRoute("/missing.zip", missing);
        const Run result = run({server.url("/good").toString(), server.url("/missing.zip").toString(), "--dir", folder()});
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.err.contains("HTTP error 404"), qPrintable(result.err));
        QCOMPARE(sha256OfFile(folder() + "/good"), sha256OfBytes(good.body));
        QVERIFY(!QFileInfo::exists(folder() + "/missing.zip"));
        QVERIFY(temporaryFiles().isEmpty());
    }

    void interruptingCancelsCleanly_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::newRow("one connection") << qint64(1500000);
        QTest::newRow("chunks") << qint64(8 * 1024 * 1024);
    }
    void interruptingCancelsCleanly()
    {
        QFETCH(qint64, size);
        TestHttpServer server;
        TestRoute slow;
        slow.body = testBytes(size, 34);
        slow.bytesPerSecond = 200000;
        server.setRoute("/slow.bin", slow);
        QByteArray seen;
        const Run result = run({server.url("/slow.bin").toString(), "--dir", folder()}, [&seen](QProcess &process) {
            // Interrupt once bytes are flowing.
            QTest::qWaitFor([&] {
                seen += process.readAllStandardOutput();
                return seen.contains("Starting simple download") || seen.contains("Starting chunk");
            }, 30000);
            QTest::qWait(500);
            ::kill(pid_t(process.processId()), SIGINT);
        });
        QCOMPARE(result.exitCode, 1);
        QVERIFY(QString::fromUtf8(seen + result.out.toUtf8()).contains("❌ Download cancelled: slow.bin"));
        QVERIFY(temporaryFiles().isEmpty());
        QVERIFY(QDir(folder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    void badArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("nothing") << QStringList{};
        QTest::newRow("not http") << QStringList{"ftp://127.0.0.1/x"};
        QTest::newRow("zero connections") << QStringList{"http://127.0.0.1/x", "--connections", "0"};
        QTest::newRow("unknown option") << QStringList{"http://127.0.0.1/x", "--fast"};
        QTest::newRow("rate not a number") << QStringList{"http://127.0.0.1/x", "--limit-rate", "fast"};
        QTest::newRow("negative rate") << QStringList{"http://127.0.0.1/x", "--limit-rate", "-5k"};
    }
    void badArguments()
    {
        QFETCH(QStringList, arguments);
        const Run result = run(arguments);
        QCOMPARE(result.exitCode, 2);
        QVERIFY(result.out.isEmpty());
    }

    // --limit-rate reads rates as curl does: bytes per second, k/M/G counting 1024s.
    void rateArguments_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("bytes");  // -1: refused
        QTest::newRow("bytes") << "5000" << qint64(5000);
        QTest::newRow("k") << "200k" << qint64(204800);
        QTest::newRow("K") << "200K" << qint64(204800);
        QTest::newRow("M") << "1M" << qint64(1048576);
        QTest::newRow("fraction") << "1.5m" << qint64(1572864);
        QTest::newRow("G") << "2g" << qint64(2147483648);
        QTest::newRow("zero") << "0" << qint64(0);
        QTest::newRow("unknown suffix") << "10x" << qint64(-1);
        QTest::newRow("empty") << "" << qint64(-1);
        QTest::newRow("negative") << "-1" << qint64(-1);
    }
    void rateArguments()
    {
        QFETCH(QString, text);
        QFETCH(qint64, bytes);
        const auto parsed = parseRateArgument(text);
        QCOMPARE(parsed.value_or(-1), bytes);
    }

    // A limited run ends with the whole file, and says the limit it ran under.
    void limitRateDownloadsWhole()
    {
        TestHttpServer server;
        TestRoute route;
        route.body = testBytes(600000, 35);
        server.setRoute("/limited.bin", route);
        const Run result = run({server.url("/limited.bin").toString(), "--dir", folder(), "--limit-rate", "400k"});
        QCOMPARE(result.exitCode, 0);
        QVERIFY2(result.out.contains("🐢 Speed limit: 409600 bytes/s"), qPrintable(result.out));
        QCOMPARE(sha256OfFile(folder() + "/limited.bin"), sha256OfBytes(route.body));
    }

private:
    static QString folder() { return TestEnvironment::setUp().root() + "/get-out"; }
};

int main(int argc, char *argv[])
{
    TestEnvironment::setUp();
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments();
    program = arguments.takeAt(1);
    KestrifyGetTest test;
    return QTest::qExec(&test, arguments);
}
#include "tst_kestrify_get.moc"
