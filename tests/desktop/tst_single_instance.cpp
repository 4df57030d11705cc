// One instance per session: the socket hand-over between two objects, a stale socket
// replaced, and two real app processes on isolated folders and a private bus, where a
// second launch ends with 0 and the first one downloads the URL it was handed.
#include "PrivateBus.h"
#include "SingleInstance.h"
#include "TestEnvironment.h"
#include "TestHttpServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>
#include <csignal>
#include <memory>

namespace {

// A kestrify process; its standard output read as it comes.
class AppProcess {
public:
    AppProcess(const QString &busAddress, const QStringList &arguments)
    {
        // The child inherits the test's environment apart from these three variables, which have
        // to be set before start() to reach it.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("KESTRIFY_BRIDGE_PORT"), QStringLiteral("0"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(KESTRIFY_APP_PATH), arguments);
    }
    ~AppProcess()
    {
        // Asks for an orderly end first and forces it only after 15 seconds. This also runs when a
        // failed check leaves a test early, so the process does not stay behind as the running
        // instance for the next test's launch.
        if (process.state() != QProcess::NotRunning) {
            ::kill(pid_t(process.processId()), SIGTERM);
            if (!process.waitForFinished(15000)) {
                process.kill();
                process.waitForFinished(5000);
            }
        }
    }
    // Collects standard output until the text appears anywhere in it. Output from earlier calls is
    // kept, so text already seen returns true at once; otherwise it waits in steps of up to 100 ms
    // until the time is up or the process has ended.
    bool waitForLine(const QString &prefix, int timeoutMs = 30000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!output.contains(prefix)) {
            if (timer.elapsed() > timeoutMs || process.state() == QProcess::NotRunning) {
                // One last read, since the awaited text may have arrived just before the process
                // ended.
                output += QString::fromUtf8(process.readAllStandardOutput());
                return output.contains(prefix);
            }
            process.waitForReadyRead(100);
            output += QString::fromUtf8(process.readAllStandardOutput());
        }
        return true;
    }

    QProcess process;
    QString output;
};

}  // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void handOverReachesTheRunningInstance_data();
    void handOverReachesTheRunningInstance();
    void nobodyListening();
    void staleSocketIsReplaced();
    void secondLaunchHandsItsUrlOver();
    void firstLaunchAddsItsOwnUrl();

private:
    QString socketPath(const QString &name) const { return TestEnvironment::setUp().root() + "/runtime/" + name; }
    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<TestHttpServer> m_server;
};

void TestSingleInstance::initTestCase()
{
    // The bus has to run before any AppProcess is given its address; the bus and the server are
    // then shared by both process tests.
    m_bus = std::make_unique<PrivateBus>();
    QVERIFY2(m_bus->isRunning(), qPrintable(m_bus->errors()));
    m_server = std::make_unique<TestHttpServer>();
}

void TestSingleInstance::handOverReachesTheRunningInstance_data()
{
    QTest::addColumn<QStringList>("urls");
    QTest::newRow("no URLs: just show the window") << QStringList{};
    QTest::newRow("one URL") << QStringList{"https://example.com/a.iso"};
    QTest::newRow("several, with spaces and unicode")
        << QStringList{"https://example.com/a b.zip", "http://example.org/файл.bin", "not a url"};
}

void TestSingleInstance::handOverReachesTheRunningInstance()
{
    QFETCH(QStringList, urls);
    const QString path = socketPath(QStringLiteral("handover"));
    SingleInstance first(path);
    QVERIFY(first.listen());
    QSignalSpy activated(&first, &SingleInstance::activated);

    // The later launch blocks on the reply, so it runs on a thread of its own.
    bool taken = false;
    // The object is made inside the lambda so that it lives on the thread that uses it.
    std::unique_ptr<QThread> launch(QThread::create([&] { taken = SingleInstance(path).handOver(urls, 30000); }));
    launch->start();
    // Waits with the event loop running, which lets the first instance take the connection and
    // answer; blocking here would hold up the reply the thread is waiting for. The result in taken
    // is read only after the thread has ended.
    QTRY_VERIFY_WITH_TIMEOUT(launch->isFinished(), 30000);
    QVERIFY(taken);
    // An empty list counts as a hand-over too, with one signal that carries no URLs.
    QCOMPARE(activated.count(), 1);
    QCOMPARE(activated.at(0).at(0).toStringList(), urls);
    // A second instance cannot take the socket while the first one lives.
    QVERIFY(!SingleInstance(path).listen());
}

void TestSingleInstance::nobodyListening()
{
    QVERIFY(!SingleInstance(socketPath(QStringLiteral("nobody"))).handOver({"https://example.com/x"}, 2000));
}

void TestSingleInstance::staleSocketIsReplaced()
{
    const QString path = socketPath(QStringLiteral("stale"));
    QFile leftover(path);
    // An ordinary file plays the leftover socket: the path is taken, but nobody answers there.
    QVERIFY(leftover.open(QIODevice::WriteOnly));
    leftover.close();
    SingleInstance instance(path);
    QVERIFY(instance.listen());
    QVERIFY(instance.isListening());
}

void TestSingleInstance::secondLaunchHandsItsUrlOver()
{
    TestRoute route;
    route.body = testBytes(3 * 1024 * 1024 + 5, 77);
    m_server->setRoute("/handed.bin", route);

    AppProcess first(m_bus->address(), {});
    QVERIFY2(first.process.waitForStarted(10000), qPrintable(first.process.errorString()));
    // The second launch waits for this line, so it is settled which process is the running
    // instance.
    QVERIFY2(first.waitForLine(QStringLiteral("🌐 Download server running on")), qPrintable(first.output));

    for (const QStringList &arguments : {QStringList{m_server->url(QStringLiteral("/handed.bin")).toString()},
                                         QStringList{}}) {
        AppProcess second(m_bus->address(), arguments);
        QVERIFY2(second.process.waitForFinished(30000), "the second launch did not end");
        // Checked before the exit code, which means nothing after a crash.
        QCOMPARE(second.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.process.exitCode(), 0);
        // It never became an instance of its own.
        QVERIFY2(!second.output.contains(QStringLiteral("🌐")), qPrintable(second.output));
    }

    // Allows 60 seconds from here and also finds the line if it was printed during the launches
    // above.
    QVERIFY2(first.waitForLine(QStringLiteral("✅ Download completed: handed.bin"), 60000), qPrintable(first.output));
    const QString file = QDir(TestEnvironment::setUp().downloadsDir()).filePath(QStringLiteral("handed.bin"));
    QCOMPARE(sha256OfFile(file), sha256OfBytes(route.body));
    QVERIFY(first.process.state() == QProcess::Running);
    QFile::remove(file);
}

void TestSingleInstance::firstLaunchAddsItsOwnUrl()
{
    TestRoute route;
    route.body = testBytes(150 * 1000, 78);
    m_server->setRoute("/own.bin", route);
    // No other instance is running at this point, as the AppProcess objects of the test before
    // have ended theirs, so this process keeps the URL and downloads it itself.
    AppProcess app(m_bus->address(), {m_server->url(QStringLiteral("/own.bin")).toString()});
    QVERIFY2(app.process.waitForStarted(10000), qPrintable(app.process.errorString()));
    QVERIFY2(app.waitForLine(QStringLiteral("✅ Download completed: own.bin"), 60000), qPrintable(app.output));
    const QString file = QDir(TestEnvironment::setUp().downloadsDir()).filePath(QStringLiteral("own.bin"));
    // 150000 bytes compared by hash, so a cut-off or altered file fails even after the completion
    // line.
    QCOMPARE(sha256OfFile(file), sha256OfBytes(route.body));
    QFile::remove(file);
}

KESTRIFY_TEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_single_instance.moc"
