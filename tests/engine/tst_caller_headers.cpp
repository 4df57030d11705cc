// A caller's extra headers (the bridge's `headers`) against what the transfer decides itself:
// ranges and validators, framing and routing, the body's encoding. Each is dropped on both
// paths, the file is right, the server sees the transfer's own Range, and one log line names
// what was dropped without its value.
#include "EngineFixture.h"
#include "engine/Log.h"

#include <QSet>

namespace {
constexpr qint64 kSingleSize = 1500000;     // one connection
constexpr qint64 kSegmentedSize = 5000000;  // four ranges

// What each report of dropped headers named.
QStringList droppedNames(const EventRecorder &events)
{
    QStringList names;
    for (const EngineEvent &event : events.of(EngineEvent::headersDropped))
        names.append(event.other);
    return names;
}

// The ranges the job says it asked for, as its chunks started.
QSet<QByteArray> rangesAskedFor(const EventRecorder &events)
{
    QSet<QByteArray> ranges;
    for (const EngineEvent &event : events.of(EngineEvent::chunkStarted))
        ranges.insert("bytes=" + QByteArray::number(event.bytes) + '-' + QByteArray::number(event.endByte));
    return ranges;
}
}  // namespace

class CallerHeadersTest : public QObject {
    Q_OBJECT
private slots:
    void init() { resetDownloads(); }

    void transferOwnedHeadersAreDropped_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("segmented");
        // Each name in two letter cases, with two forms of value.
        const QList<QPair<QString, QString>> headers{
            {"Range", "bytes=100-"},
            {"range", "garbage"},
            {"RANGE", "bytes=0-"},
            {"If-Range", "\"other-version\""},
            {"if-range", "Wed, 21 Oct 2015 07:28:00 GMT"},
            {"If-Match", "\"nope\""},
            {"IF-MATCH", "*"},
            {"If-None-Match", "*"},
            {"if-none-match", "\"v1\""},
            {"If-Modified-Since", "Fri, 01 Jan 2100 00:00:00 GMT"},
            {"if-modified-since", "garbage"},
            {"If-Unmodified-Since", "Thu, 01 Jan 1970 00:00:00 GMT"},
            {"IF-UNMODIFIED-SINCE", "yesterday"},
            {"Host", "evil.example"},
            {"host", "EVIL.example:80"},
            {"Content-Length", "5"},
            {"content-length", "0"},
            {"Transfer-Encoding", "chunked"},
            {"TRANSFER-ENCODING", "gzip, chunked"},
            {"TE", "trailers"},
            {"te", "gzip"},
            {"Connection", "close"},
            {"connection", "Upgrade, Keep-Alive"},
            {"Keep-Alive", "timeout=1"},
            {"keep-alive", "max=1"},
            {"Upgrade", "h2c"},
            {"UPGRADE", "websocket"},
            {"Expect", "100-continue"},
            {"expect", "nothing"},
            {"Proxy-Authorization", "Basic dXNlcjpwYXNz"},
            {"proxy-connection", "close"},
            {"Accept-Encoding", "gzip"},
            {"accept-encoding", "br;q=1, identity;q=0"},
        };
        for (const bool segmented : {false, true})
            for (const auto &[name, value] : headers)
                QTest::newRow(qPrintable(QStringLiteral("%1: %2, %3").arg(name, value, segmented ? "segmented" : "one connection")))
                    << name << value << segmented;
    }
    void transferOwnedHeadersAreDropped()
    {
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(bool, segmented);
        TestHttpServer server;
        TestRoute route;
        route.body = testBytes(segmented ? kSegmentedSize : kSingleSize, 7);
        route.etag = "\"v1\"";
        route.extraHeaders = {{"Last-Modified", "Mon, 01 Jan 2024 00:00:00 GMT"}};
        server.setRoute("/file.bin", route);
        TestManager manager;
        EventRecorder events(manager);
        LogCapture log;
        Download *download = addAndWait(manager, server.url("/file.bin"), QString(), {{name, value}});
        QVERIFY(download);
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::completed);
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
        QCOMPARE(download->chunks().isEmpty(), !segmented);

        // The caller's value went out with no request, and the Host is the URL's.
        const QList<RecordedRequest> requests = server.requestsFor("/file.bin");
        QVERIFY(!requests.isEmpty());
        const QByteArray ownHost = "127.0.0.1:" + QByteArray::number(server.port());
        for (const RecordedRequest &request : requests) {
            for (const auto &[sentName, sentValue] : request.headers)
                if (sentName.compare(name.toLatin1(), Qt::CaseInsensitive) == 0)
                    QVERIFY2(sentValue != value.toLatin1(), qPrintable(QString("%1 %2: %3").arg(QString(request.method), sentName, sentValue)));
            QCOMPARE(request.header("Host"), ownHost);
            QVERIFY(!request.hasHeader("Content-Length"));
            QVERIFY(!request.hasHeader("Transfer-Encoding"));
            QVERIFY(!request.hasHeader("Expect"));
        }

        // Every GET asked for a range the transfer chose, or none on one connection.
        QSet<QByteArray> sentRanges;
        int gets = 0;
        for (const RecordedRequest &request : requests) {
            if (request.method != "GET")
                continue;
            ++gets;
            if (segmented)
                sentRanges.insert(request.header("Range"));
            else
                QVERIFY2(!request.hasHeader("Range"), request.header("Range").constData());
        }
        QVERIFY(gets >= 1);
        if (segmented)
            QCOMPARE(sentRanges, rangesAskedFor(events));

        // One event names what was dropped, and no printed line its value (where the value is one
        // a port number or a size cannot hold by chance).
        QCOMPARE(droppedNames(events), QStringList{name});
        if (value.size() >= 4)
            for (const QString &line : log.lines())
                QVERIFY2(!line.contains(value), qPrintable(line));
    }

    // The rest of the caller's headers go out as they did, the dropped ones named together.
    void otherHeadersGoOutAsGiven_data()
    {
        QTest::addColumn<bool>("segmented");
        QTest::newRow("one connection") << false;
        QTest::newRow("segmented") << true;
    }
    void otherHeadersGoOutAsGiven()
    {
        QFETCH(bool, segmented);
        TestHttpServer server;
        TestRoute route;
        route.body = testBytes(segmented ? kSegmentedSize : kSingleSize, 8);
        server.setRoute("/file.bin", route);
        TestManager manager;
        EventRecorder events(manager);
        const HeaderList headers{{"Referer", "https://site.example/page"},
                                 {"Range", "bytes=100-"},
                                 {"User-Agent", "Browser/1.0"},
                                 {"Host", "evil.example"},
                                 {"X-Requested-With", "kestrify-test"},
                                 {"Accept-Language", "fr"}};
        Download *download = addAndWait(manager, server.url("/file.bin"), "session=1", headers);
        QVERIFY(waitUntilFinished(download));
        QCOMPARE(download->status(), DownloadStatus::completed);
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));
        for (const RecordedRequest &request : server.requestsFor("/file.bin")) {
            if (request.method != "GET")
                continue;
            QCOMPARE(request.header("Referer"), QByteArray("https://site.example/page"));
            QCOMPARE(request.header("User-Agent"), QByteArray("Browser/1.0"));
            QCOMPARE(request.header("X-Requested-With"), QByteArray("kestrify-test"));
            QCOMPARE(request.header("Accept-Language"), QByteArray("fr"));
            QCOMPARE(request.header("Cookie"), QByteArray("session=1"));
        }
        QCOMPARE(droppedNames(events), QStringList{"Range, Host"});
        // A download without such headers says nothing of them.
        events.clear();
        Download *plain = addAndWait(manager, server.url("/file.bin"), QString(), {{"Referer", "r"}});
        QVERIFY(waitUntilFinished(plain));
        QCOMPARE(plain->status(), DownloadStatus::completed);
        QVERIFY(droppedNames(events).isEmpty());
    }
};

QTEST_MAIN(CallerHeadersTest)
#include "tst_caller_headers.moc"
