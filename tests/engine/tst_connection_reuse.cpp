// One pool of connections for the probes and the transfers: a small file's probe and its body
// come over one connection, and downloads of one host one after another keep using it.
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

QTEST_MAIN(TestConnectionReuse)
#include "tst_connection_reuse.moc"
