// What a session takes from its configuration: the redirect limit, the connections per host
// and the lowest TLS version, against the loopback test server.
#include "TestEnvironment.h"
#include "TestHttpServer.h"
#include "engine/transfer/RequestSetup.h"
#include "engine/transfer/TransferSession.h"

#include <QFile>
#include <QMutex>
#include <curl/curl.h>

namespace {
// Keeps each task's body and how it ended; it hears its tasks on the test's thread.
class CollectingDelegate : public TransferDelegate {
public:
    static TransferTaskOptions heardBy(const std::shared_ptr<CollectingDelegate> &delegate)
    {
        TransferTaskOptions options;
        options.eventContext = &delegate->context;
        options.delegate = delegate;
        return options;
    }
    struct Outcome {
        QByteArray body;
        std::optional<TransferError> error;
    };
    void didWriteData(TransferTask &, qint64, qint64, qint64) override {}
    void didFinishDownloadingTo(TransferTask &task, const QString &location) override
    {
        QFile file(location);
        const QByteArray body = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        QMutexLocker lock(&mutex);
        outcomes[task.taskIdentifier()].body = body;
    }
    void didCompleteWithError(TransferTask &task, const std::optional<TransferError> &error) override
    {
        QMutexLocker lock(&mutex);
        outcomes[task.taskIdentifier()].error = error;
        ++completed;
    }
    bool waitFor(int count)
    {
        return QTest::qWaitFor([&] {
            QMutexLocker lock(&mutex);
            return completed >= count;
        }, 30000);
    }
    Outcome outcome(quint64 task)
    {
        QMutexLocker lock(&mutex);
        return outcomes.value(task);
    }
    QObject context;
    QMutex mutex;
    QHash<quint64, Outcome> outcomes;
    int completed = 0;
};

SessionConfiguration configuration()
{
    SessionConfiguration config;
    config.temporaryDirectory = TestEnvironment::setUp().root() + "/session-tmp";
    return config;
}
}  // namespace

class SessionConfigurationTest : public QObject {
    Q_OBJECT
private slots:
    void redirectLimitComesFromTheConfiguration_data()
    {
        QTest::addColumn<int>("hops");
        QTest::addColumn<int>("maximumRedirects");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("no hop") << 0 << 0 << true;
        QTest::newRow("as many hops as allowed") << 3 << 3 << true;
        QTest::newRow("one hop over a limit of three") << 4 << 3 << false;
        QTest::newRow("one hop with none allowed") << 1 << 0 << false;
        QTest::newRow("a long chain under the default limit") << 20 << SessionConfiguration().maximumRedirects << true;
        QTest::newRow("one hop over the default limit") << 21 << SessionConfiguration().maximumRedirects << false;
    }
    void redirectLimitComesFromTheConfiguration()
    {
        QFETCH(int, hops);
        QFETCH(int, maximumRedirects);
        QFETCH(bool, succeeds);
        TestHttpServer server;
        TestRoute target;
        target.body = testBytes(300000, 41);
        server.setRoute("/hop0", target);
        for (int hop = 1; hop <= hops; ++hop) {
            TestRoute redirect;
            redirect.redirectTo = "/hop" + QByteArray::number(hop - 1);
            redirect.redirectStatus = hop % 2 ? 302 : 307;
            server.setRoute("/hop" + QByteArray::number(hop), redirect);
        }
        SessionConfiguration config = configuration();
        config.maximumRedirects = maximumRedirects;
        auto events = std::make_shared<CollectingDelegate>();
        CollectingDelegate &delegate = *events;
        TransferSession session(config);
        auto task = session.downloadTask(TransferRequest(server.url("/hop" + QString::number(hops))),
                                         CollectingDelegate::heardBy(events));
        task->resume();
        QVERIFY(delegate.waitFor(1));
        const auto outcome = delegate.outcome(task->taskIdentifier());
        if (succeeds) {
            QVERIFY2(!outcome.error, outcome.error ? qPrintable(outcome.error->localizedDescription) : "");
            QCOMPARE(sha256OfBytes(outcome.body), sha256OfBytes(target.body));
            QCOMPARE(server.requests().size(), hops + 1);
        } else {
            QVERIFY(outcome.error);
            QCOMPARE(outcome.error->code, int(TransferError::tooManyRedirects));
            QCOMPARE(server.requestsFor("/hop0").size(), 0);
        }
    }

    // More tasks than the per-host limit all finish, never more than the limit at once.
    void connectionsPerHostComeFromTheConfiguration()
    {
        TestHttpServer server;
        TestRoute route;
        route.body = testBytes(600000, 42);
        route.bytesPerSecond = 1500000;  // each body takes a while, so the tasks overlap
        server.setRoute("/c", route);
        SessionConfiguration config = configuration();
        config.httpMaximumConnectionsPerHost = 2;
        auto events = std::make_shared<CollectingDelegate>();
        CollectingDelegate &delegate = *events;
        TransferSession session(config);
        QList<std::shared_ptr<TransferTask>> tasks;
        for (int i = 0; i < 5; ++i) {
            tasks.append(session.downloadTask(TransferRequest(server.url("/c")), CollectingDelegate::heardBy(events)));
            tasks.last()->resume();
        }
        QVERIFY(delegate.waitFor(int(tasks.size())));
        for (const auto &task : tasks) {
            const auto outcome = delegate.outcome(task->taskIdentifier());
            QVERIFY(!outcome.error);
            QCOMPARE(sha256OfBytes(outcome.body), sha256OfBytes(route.body));
        }
        QCOMPARE(server.requestsFor("/c").size(), 5);
        QVERIFY2(server.peakConnections() <= 2, qPrintable(QString::number(server.peakConnections())));
    }

    void tlsMinimumMapsToCurl_data()
    {
        QTest::addColumn<int>("protocolVersion");
        QTest::addColumn<long>("curlVersion");
        QTest::newRow("TLS 1.0") << 0x0301 << long(CURL_SSLVERSION_TLSv1_0);
        QTest::newRow("TLS 1.1") << 0x0302 << long(CURL_SSLVERSION_TLSv1_1);
        QTest::newRow("TLS 1.2, the default") << SessionConfiguration().tlsMinimumSupportedProtocolVersion
                                              << long(CURL_SSLVERSION_TLSv1_2);
        QTest::newRow("TLS 1.3") << 0x0304 << long(CURL_SSLVERSION_TLSv1_3);
        QTest::newRow("SSL 3.0: any TLS") << 0x0300 << long(CURL_SSLVERSION_TLSv1);
        QTest::newRow("zero: any TLS") << 0 << long(CURL_SSLVERSION_TLSv1);
        QTest::newRow("past TLS 1.3: the newest there is") << 0x0305 << long(CURL_SSLVERSION_TLSv1_3);
    }
    void tlsMinimumMapsToCurl()
    {
        QFETCH(int, protocolVersion);
        QFETCH(long, curlVersion);
        QCOMPARE(curlMinimumTlsVersion(protocolVersion), curlVersion);
    }
};

KESTRIFY_TEST_GUILESS_MAIN(SessionConfigurationTest)
#include "tst_session_configuration.moc"
