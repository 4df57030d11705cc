// Downloads through a real HTTP proxy (tinyproxy) and a SOCKS5 one: every request of the
// download — probe, range test and transfers — goes through it, the file arrives whole,
// credentials in the proxy URL never reach the log, and a proxy URL that does not parse
// fails the download instead of going direct.
#include "EngineFixture.h"
#include "TestSocksProxy.h"
#include "TestTinyproxy.h"
#include "engine/Log.h"
#include "engine/ProxySettings.h"

namespace {
constexpr qint64 kChunkedSize = 3 * 1024 * 1024 + 99;  // four chunks
constexpr qint64 kSmallSize = 200000;                  // one connection

TestRoute routeOf(qint64 size, quint32 seed, bool headFails = false)
{
    TestRoute route;
    route.body = testBytes(size, seed);
    if (headFails)
        route.headStatus = 405;  // the probe falls back to its range test
    return route;
}

void expectWhole(const Download *download, const TestRoute &route)
{
    QVERIFY(waitUntilFinished(download));
    QVERIFY2(download->status() == DownloadStatus::completed, qPrintable(download->errorMessageText()));
    QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
}
}  // namespace

class ProxyTest : public QObject {
    Q_OBJECT
private slots:
    void init() { resetDownloads(); }

    void throughTinyproxy_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("headFails");
        QTest::addColumn<bool>("credentials");
        QTest::newRow("chunks") << kChunkedSize << false << false;
        QTest::newRow("one connection after the range test") << kSmallSize << true << false;
        QTest::newRow("chunks, with a password") << kChunkedSize << false << true;
    }
    void throughTinyproxy()
    {
        QFETCH(qint64, size);
        QFETCH(bool, headFails);
        QFETCH(bool, credentials);
        if (!TestTinyproxy::isInstalled())
            QSKIP("tinyproxy is not installed (scripts/install-deps)");
        TestTinyproxy proxy(credentials ? "kestrel" : "", credentials ? "s3cr3t-word" : "");
        QVERIFY(proxy.isRunning());
        TestHttpServer server;
        const TestRoute route = routeOf(size, 51, headFails);
        server.setRoute("/through.bin", route);
        TestManager manager;
        manager.values.proxyEnabled = true;
        manager.values.proxyURL = QString("http://") + (credentials ? "kestrel:s3cr3t-word@" : "") + QString("127.0.0.1:%1").arg(proxy.port());
        EventRecorder events(manager);
        LogCapture log;
        Download *download = addAndWait(manager, server.url("/through.bin"));
        QVERIFY(download);
        expectWhole(download, route);

        // tinyproxy marks every request it forwards with its Via header.
        const QList<RecordedRequest> requests = server.requests();
        QVERIFY(requests.size() >= (size > kSmallSize ? 5 : 3));
        for (const RecordedRequest &request : requests)
            QVERIFY2(request.header("Via").contains("tinyproxy"), request.method + " " + request.header("Range"));
        QVERIFY(events.hasNamed(EngineEvent::proxyUsed, QString("http://127.0.0.1:%1").arg(proxy.port())));
        QVERIFY2(!log.lines().join('\n').contains("s3cr3t"), "the proxy password reached the log");
    }

    void throughSocks_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QByteArray>("askedHost");
        QTest::addColumn<bool>("credentials");
        QTest::newRow("socks5, chunks") << "socks5" << QByteArray("127.0.0.1") << false;
        QTest::newRow("socks5h: the proxy resolves the name") << "socks5h" << QByteArray("localhost") << false;
        QTest::newRow("socks5 with a password") << "socks5" << QByteArray("127.0.0.1") << true;
    }
    void throughSocks()
    {
        QFETCH(QString, scheme);
        QFETCH(QByteArray, askedHost);
        QFETCH(bool, credentials);
        TestSocksProxy proxy;
        TestHttpServer server;
        const TestRoute route = routeOf(kChunkedSize, 52);
        server.setRoute("/socks.bin", route);
        TestManager manager;
        manager.values.proxyEnabled = true;
        manager.values.proxyURL = scheme + "://" + (credentials ? "kestrel:s3cr3t-word@" : "") + QString("127.0.0.1:%1").arg(proxy.port());
        LogCapture log;
        QUrl url = server.url("/socks.bin");
        url.setHost(QString::fromLatin1(askedHost));
        Download *download = addAndWait(manager, url);
        QVERIFY(download);
        expectWhole(download, route);

        // Each connection the server saw was one the proxy made, to the address asked for.
        const QList<SocksConnect> connects = proxy.connects();
        quint64 serverConnections = 0;
        for (const RecordedRequest &request : server.requests())
            serverConnections = std::max(serverConnections, request.connection);
        QCOMPARE(quint64(connects.size()), serverConnections);
        for (const SocksConnect &connect : connects) {
            QCOMPARE(connect.host, askedHost);
            QCOMPARE(connect.port, server.port());
            QCOMPARE(connect.user, credentials ? QByteArray("kestrel") : QByteArray());
            QCOMPARE(connect.password, credentials ? QByteArray("s3cr3t-word") : QByteArray());
        }
        QVERIFY2(!log.lines().join('\n').contains("s3cr3t"), "the proxy password reached the log");
    }

    // A switch that is off, or a URL that is off the table, never sends a byte anywhere else.
    void proxyChoices_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("used");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("error");
        QTest::newRow("off") << false << "http://127.0.0.1:1" << "" << "" << "";
        QTest::newRow("http") << true << "http://127.0.0.1:3128" << "http://127.0.0.1:3128" << "http://127.0.0.1:3128" << "";
        QTest::newRow("https") << true << "https://proxy.test:443" << "https://proxy.test:443" << "https://proxy.test:443" << "";
        QTest::newRow("socks5h") << true << "socks5h://127.0.0.1:1080" << "socks5h://127.0.0.1:1080" << "socks5h://127.0.0.1:1080" << "";
        QTest::newRow("credentials kept off the log")
            << true << "http://user:pa%40ss@127.0.0.1:8" << "http://user:pa%40ss@127.0.0.1:8" << "http://127.0.0.1:8" << "";
        QTest::newRow("empty") << true << "" << "" << "" << "The proxy URL is not valid.";
        QTest::newRow("no scheme") << true << "127.0.0.1:3128" << "" << "" << "The proxy URL is not valid.";
        QTest::newRow("ftp") << true << "ftp://127.0.0.1:21" << "" << "" << "The proxy URL is not usable: ftp://127.0.0.1:21";
        QTest::newRow("spaces") << true << "http://pro xy:80" << "" << "" << "The proxy URL is not valid.";
        QTest::newRow("a path") << true << "http://user:pw@127.0.0.1:80/x" << "" << ""
                                << "The proxy URL is not usable: http://127.0.0.1:80/x";
    }
    void proxyChoices()
    {
        QFETCH(bool, enabled);
        QFETCH(QString, url);
        QFETCH(QString, used);
        QFETCH(QString, shown);
        QFETCH(QString, error);
        const ProxyChoice choice = chooseProxy(enabled, url);
        QCOMPARE(choice.url, used);
        QCOMPARE(choice.shownUrl, shown);
        QCOMPARE(choice.error, error);
    }

    void aBadProxyURLFailsTheDownload()
    {
        TestHttpServer server;
        server.setRoute("/direct.bin", routeOf(kSmallSize, 53));
        TestManager manager;
        manager.values.proxyEnabled = true;
        manager.values.proxyURL = "ftp://user:s3cr3t-word@127.0.0.1:21";
        LogCapture log;
        Download *download = addAndWait(manager, server.url("/direct.bin"));
        QVERIFY(download);
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::failed);
        QCOMPARE(download->errorMessageText(), QStringLiteral("The proxy URL is not usable: ftp://127.0.0.1:21"));
        QVERIFY(server.requests().isEmpty());
        QVERIFY(!log.lines().join('\n').contains("s3cr3t"));
        QCOMPARE(manager.downloads(), QList<Download *>{download});
    }

    // The proxy is taken when a download starts: a change reaches only later downloads.
    void aChangeReachesLaterDownloads()
    {
        TestSocksProxy proxy;
        TestHttpServer server;
        const TestRoute route = routeOf(kSmallSize, 54);
        server.setRoute("/later.bin", route);
        TestManager manager;
        Download *direct = addAndWait(manager, server.url("/later.bin"));
        QVERIFY(direct);
        manager.values.proxyEnabled = true;
        manager.values.proxyURL = QString("socks5://127.0.0.1:%1").arg(proxy.port());
        expectWhole(direct, route);
        QVERIFY(proxy.connects().isEmpty());
        resetDownloads();
        Download *proxied = addAndWait(manager, server.url("/later.bin"));
        QVERIFY(proxied);
        expectWhole(proxied, route);
        QVERIFY(!proxy.connects().isEmpty());
    }
};

KESTRIFY_TEST_GUILESS_MAIN(ProxyTest)
#include "tst_proxy.moc"
