// One pool of connections for the probes and the transfers: a small file's probe and its body
// come over one connection, and downloads of one host one after another keep using it; downloads
// of one host at once, and the probes of many links handed over at once, share the connection
// setting among them.
#include "EngineFixture.h"

#include <QSet>

namespace {
constexpr int patience = 60000;

QSet<quint64> connectionsOf(const QList<RecordedRequest> &requests)
{
    QSet<quint64> serials;
    for (const RecordedRequest &request : requests)
        serials.insert(request.connection);
    return serials;
}
}  // namespace

class TestConnectionReuse : public QObject {
    Q_OBJECT
private slots:
    void init() { resetDownloads(); }
    void probeAndBodyShareAConnection();
    void downloadsOfOneHostKeepTheirConnection();
    void connectionsToOneHostStayWithinTheSetting();
    void manyLinksAtOnceStayWithinTheSetting_data();
    void manyLinksAtOnceStayWithinTheSetting();
};

void TestConnectionReuse::probeAndBodyShareAConnection()
{
    TestHttpServer server;
    TestRoute route;
    route.body = testBytes(300000, 3);
    server.setRoute("/small.bin", route);
    TestManager manager;
    Download *download = addAndWait(manager, server.url("/small.bin"));
    QVERIFY(download);
    QVERIFY(waitUntilFinished(download, patience));
    QCOMPARE(download->status(), DownloadStatus::completed);
    QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
    const QList<RecordedRequest> requests = server.requestsFor("/small.bin");
    QCOMPARE(requests.size(), 2);  // the probe and the body
    QCOMPARE(connectionsOf(requests).size(), 1);
}

void TestConnectionReuse::downloadsOfOneHostKeepTheirConnection()
{
    TestHttpServer server;
    QList<QByteArray> bodies;
    for (int i = 0; i < 10; ++i) {
        TestRoute route;
        route.body = testBytes(100000, quint32(20 + i));
        bodies.append(route.body);
        server.setRoute(QByteArray("/f") + QByteArray::number(i), route);
    }
    TestManager manager;
    manager.values.maxActiveDownloads = 1;
    for (int i = 0; i < 10; ++i) {
        Download *download = addAndWait(manager, server.url(QStringLiteral("/f%1").arg(i)));
        QVERIFY(download);
        QVERIFY(waitUntilFinished(download, patience));
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(bodies[i]));
    }
    QCOMPARE(connectionsOf(server.requests()).size(), 1);
}

void TestConnectionReuse::connectionsToOneHostStayWithinTheSetting()
{
    TestHttpServer server;
    QList<QByteArray> bodies;
    for (int i = 0; i < 3; ++i) {
        TestRoute route;
        route.body = testBytes(6 * 1024 * 1024, quint32(40 + i));
        route.bytesPerSecond = 3000000;
        bodies.append(route.body);
        server.setRoute(QByteArray("/big") + QByteArray::number(i), route);
    }
    TestManager manager;
    manager.values.maxConnections = 4;
    QList<Download *> downloads;
    for (int i = 0; i < 3; ++i)
        downloads.append(addAndWait(manager, server.url(QStringLiteral("/big%1").arg(i))));
    for (int i = 0; i < 3; ++i) {
        QVERIFY(downloads[i]);
        QVERIFY(waitUntilFinished(downloads[i], patience));
        QCOMPARE(downloads[i]->status(), DownloadStatus::completed);
        QCOMPARE(sha256OfFile(downloads[i]->destinationPath()), sha256OfBytes(bodies[i]));
    }
    // The transfers keep to the four; a probe may take one more while they all run.
    QVERIFY2(server.peakConnections() <= 4 + 1, qPrintable(QString::number(server.peakConnections())));
}

// Links handed over all at once: their probes, which run before their turn, open no more
// connections to the host than the setting beside the transfers (and one probe).
void TestConnectionReuse::manyLinksAtOnceStayWithinTheSetting_data()
{
    QTest::addColumn<int>("links");
    QTest::addColumn<int>("connections");
    QTest::addColumn<int>("places");
    QTest::newRow("forty small files, four connections, three at a time") << 40 << 4 << 3;
    QTest::newRow("forty small files, two connections, all at once") << 40 << 2 << 20;
    QTest::newRow("twelve files, one connection, one at a time") << 12 << 1 << 1;
}

void TestConnectionReuse::manyLinksAtOnceStayWithinTheSetting()
{
    QFETCH(int, links);
    QFETCH(int, connections);
    QFETCH(int, places);
    TestHttpServer server;
    QList<QByteArray> bodies;
    for (int i = 0; i < links; ++i) {
        TestRoute route;
        route.body = testBytes(120000, quint32(70 + i));
        // Paced, so that many probes would be open at once if nothing held them.
        route.bytesPerSecond = 2000000;
        bodies.append(route.body);
        server.setRoute(QByteArray("/many") + QByteArray::number(i), route);
    }
    TestManager manager;
    manager.values.maxConnections = connections;
    manager.values.maxActiveDownloads = places;
    QList<Download *> downloads;
    for (int i = 0; i < links; ++i)
        manager.addDownload(server.url(QStringLiteral("/many%1").arg(i)), {}, {}, [&downloads](Download *download) {
            downloads.append(download);
        });
    QTRY_COMPARE_WITH_TIMEOUT(downloads.size(), links, patience);
    for (Download *download : std::as_const(downloads)) {
        QVERIFY(download);
        QVERIFY(waitUntilFinished(download, patience));
        QCOMPARE(download->status(), DownloadStatus::completed);
        const int index = QFileInfo(download->destinationPath()).fileName().mid(4).toInt();
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(bodies[index]));
    }
    QVERIFY2(server.peakConnections() <= connections + 1, qPrintable(QString::number(server.peakConnections())));
}

QTEST_MAIN(TestConnectionReuse)
#include "tst_connection_reuse.moc"
