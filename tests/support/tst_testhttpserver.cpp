// Checks the loopback test server byte for byte with a raw socket client (and once with a real HTTP
// client), plus the seeded content helpers and the isolated test environment.
#include "TestEnvironment.h"
#include "TestHttpServer.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest/QtTest>

namespace {
using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// Returns the first value whose name matches without regard to case. A missing header and one with
// an empty value both give an empty array, so callers that must tell them apart use hasHeaderIn.
QByteArray headerIn(const HeaderList &headers, const QByteArray &name)
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

// Tells presence from value: a line such as "X-Empty:" counts as present although headerIn gives
// nothing for it.
bool hasHeaderIn(const HeaderList &headers, const QByteArray &name)
{
    for (const auto &entry : headers)
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Keeps repeated headers apart and in arrival order: two Set-Cookie lines with a=1 and b=2 give
// both values, where headerIn would give a=1 only.
QByteArrayList valuesOf(const HeaderList &headers, const QByteArray &name)
{
    QByteArrayList values;
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            values.append(value);
    return values;
}

// One parsed answer. RawClient::read sets `complete` by the framing in use; a body cut short keeps
// what could be read of it, with `complete` left false. With chunked framing only whole chunks are
// kept.
struct RawResponse {
    int status = 0;  // 0: no answer at all
    HeaderList headers;
    QByteArray body;
    bool complete = false;  // the body ended where its framing said it would
    QByteArray header(const QByteArray &name) const { return headerIn(headers, name); }
    bool hasHeader(const QByteArray &name) const { return hasHeaderIn(headers, name); }
};

// A minimal HTTP/1.1 client over a blocking QTcpSocket, so every byte the server sends is seen.
class RawClient {
public:
    // The proxy is switched off so that an application-wide proxy setting cannot come between the
    // client and the loopback server. The constructor blocks until connected; a failure is not
    // reported here but shows in isConnected().
    explicit RawClient(quint16 port)
    {
        m_socket.setProxy(QNetworkProxy::NoProxy);
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        m_socket.waitForConnected(30000);
    }

    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }

    // write() only queues the bytes. The loop blocks until the socket has passed them all to the
    // system, as no event loop runs here to flush them. A wait that fails or times out ends the
    // loop with the rest still queued.
    void send(const QByteArray &bytes)
    {
        m_socket.write(bytes);
        while (m_socket.bytesToWrite() > 0 && m_socket.waitForBytesWritten(30000)) {
        }
    }

    // Blocks for the answer. Bytes left in the buffer are read first, so every earlier answer on
    // this connection must have been read before the call, or the caller gets that one instead.
    RawResponse get(const QByteArray &target)
    {
        send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        return read();
    }

    // Reads the status line and headers of the next final answer (status 0 if none came).
    RawResponse readHead()
    {
        RawResponse response;
        qsizetype end;
        // Interim 1xx answers are skipped: a 100 Continue head is parsed and dropped, and the loop
        // goes on to the next head.
        do {
            // The buffer may already hold this head, or several answers when requests were
            // pipelined, so the socket is read only while no blank line is found. When the
            // connection ends or times out first, the default response with status 0 is returned.
            while ((end = m_buffer.indexOf("\r\n\r\n")) < 0)
                if (!fill())
                    return {};
            // Splitting at '\n' leaves a '\r' on the header lines, which trimmed() takes off
            // below. The status is the second word of the first line: "HTTP/1.1 206 Partial
            // Content" gives 206.
            const QList<QByteArray> lines = m_buffer.left(end).split('\n');
            // end + 4 removes the head with its blank line, so the buffer now starts at the first
            // body byte or, without a body, at the next answer.
            m_buffer.remove(0, end + 4);
            response.status = lines.first().split(' ').value(1).toInt();
            response.headers.clear();
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines[i].trimmed();
                const qsizetype colon = line.indexOf(':');
                response.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
            }
        } while (response.status < 200);
        return response;
    }

    // Reads one answer; `head`: the request was HEAD, so no body follows the headers.
    RawResponse read(bool head = false)
    {
        RawResponse response = readHead();
        if (response.status == 0)
            return response;
        // These answers end with their headers whatever Content-Length they carry; waiting for the
        // announced bytes would block until the timeout or take them from the next answer.
        if (head || response.status == 204 || response.status == 304) {
            response.complete = true;
        } else if (response.hasHeader("Content-Length")) {
            const qsizetype length = response.header("Content-Length").toLongLong();
            // fill() gives false when the connection ends or stays silent for 30 seconds. With a
            // length of 1000 and a drop after 300 bytes, the body then has 300 bytes and
            // `complete` stays false.
            while (m_buffer.size() < length && fill()) {
            }
            response.body = m_buffer.left(length);
            // Only the bytes taken are removed; what follows them belongs to the next pipelined
            // answer.
            m_buffer.remove(0, response.body.size());
            response.complete = response.body.size() == length;
        } else if (response.header("Transfer-Encoding") == "chunked") {
            response.complete = readChunks(&response.body);
        } else {
            // Without a length or chunks the body runs until the connection ends. A cut cannot be
            // told from a proper end here, so `complete` is true in either case.
            while (fill()) {
            }
            response.body = m_buffer;
            m_buffer.clear();
            response.complete = true;
        }
        return response;
    }

    // True when the server has closed the connection (after everything it sent was read).
    bool waitClosed()
    {
        // fill() also gives up on a timeout, so the socket state decides: a connection still open
        // after 30 silent seconds gives false. Bytes that arrive meanwhile stay in m_buffer.
        while (fill()) {
        }
        return m_socket.state() == QAbstractSocket::UnconnectedState;
    }

    // Reads raw bytes until `count` arrived or the connection ended.
    QByteArray readExactly(qsizetype count)
    {
        while (m_buffer.size() < count && fill()) {
        }
        // left() gives fewer bytes than asked when the connection ended or timed out first, so
        // callers compare the result with the bytes they expect. Anything beyond `count` stays
        // buffered for the next read.
        const QByteArray bytes = m_buffer.left(count);
        m_buffer.remove(0, bytes.size());
        return bytes;
    }

private:
    // The one place that takes bytes from the socket. Bytes already waiting are taken without
    // blocking, otherwise it waits up to 30 seconds. The second bytesAvailable() check catches
    // bytes that came in although the wait reported failure, as can happen when the peer closes
    // right after sending.
    bool fill()
    {
        if (m_socket.bytesAvailable() == 0 && !m_socket.waitForReadyRead(30000) && m_socket.bytesAvailable() == 0)
            return false;
        m_buffer += m_socket.readAll();
        return true;
    }

    // Decodes chunks from m_buffer: a size in hexadecimal, CRLF, that many bytes, CRLF, until a
    // size of 0. For "a", CRLF, ten bytes and CRLF, lineEnd is 1, the chunk needs 1 + 2 + 10 + 2 =
    // 15 buffered bytes and its data starts at offset 3. Chunks read before a failure stay in
    // `body`.
    bool readChunks(QByteArray *body)
    {
        for (;;) {
            qsizetype lineEnd;
            while ((lineEnd = m_buffer.indexOf("\r\n")) < 0)
                if (!fill())
                    return false;
            bool ok = false;
            // The whole line must be a hexadecimal number; a chunk extension after the size fails
            // the conversion, and the answer counts as incomplete.
            const qsizetype size = m_buffer.left(lineEnd).toLongLong(&ok, 16);
            if (!ok)
                return false;
            while (m_buffer.size() < lineEnd + 2 + size + 2)
                if (!fill())
                    return false;
            // The last chunk is taken to have no trailer fields: "0" and two CRLFs have lineEnd 1,
            // so 1 + 4 = 5 bytes go and a following answer starts at the front of the buffer.
            if (size == 0) {
                m_buffer.remove(0, lineEnd + 4);
                return true;
            }
            body->append(m_buffer.mid(lineEnd + 2, size));
            m_buffer.remove(0, lineEnd + 2 + size + 2);
        }
    }

    QTcpSocket m_socket;
    // Received but not yet consumed bytes. The buffer outlives a single read, because the start of
    // the next answer can arrive together with the end of the current one.
    QByteArray m_buffer;
};

// `extraHeaders` holds whole lines, each with its own CRLF. Without it the last header would use
// up the closing CRLF, the blank line would be missing and the server would go on waiting for the
// end of the request.
QByteArray getRequest(const QByteArray &target, const QByteArray &extraHeaders = {})
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n";
}

// The answer must be read with read(true), since its Content-Length names bytes that do not
// follow.
QByteArray headRequest(const QByteArray &target, const QByteArray &extraHeaders = {})
{
    return "HEAD " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n";
}

// The 1000-byte body that many tests below serve. Its size is written out in their expected
// Content-Range and Content-Length values, so changing it means changing those.
const QByteArray content = testBytes(1000, 7);
}  // namespace

// Each slot that needs a server builds its own, so no routes, recorded requests or connection
// counts pass from one test to the next. A slot ending in _data supplies the rows for the slot of
// the same name, which runs once per row.
class TestHttpServerTest : public QObject {
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void timing_data();
    void timing();
    void files_data();
    void files();
    void closeWithoutAnswer();
    void expectContinue();
    void missingFile();
    void recordsRequests();
    void keepAliveAndPipelining();
    void perRequestChangesOneAnswer();
    void aFileChangesAfterSomeGets();
    void routesChangeWhileServing();
    void manyConcurrentConnections();
    void aClosedConnectionLeavesTheCountBeforeTheNextJoins();
    void realClientReusesConnection();
    void stopsWithOpenConnections();
    void answersCutShortAreCounted_data();
    void answersCutShortAreCounted();
    void testContent();
    void environmentIsIsolated();
};

// Each row pairs a route and the raw bytes of a request with the answer expected. `complete` and
// `keepsAlive` are separate on purpose: a body that ends by closing is complete, yet leaves no
// connection for a second request.
void TestHttpServerTest::answers_data()
{
    QTest::addColumn<TestRoute>("route");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArrayList>("present");  // "Name: value" lines the answer must have
    QTest::addColumn<QByteArrayList>("absent");   // header names it must not have
    QTest::addColumn<bool>("complete");
    QTest::addColumn<bool>("keepsAlive");

    TestRoute plain;
    plain.body = content;
    const QByteArrayList none;

    QTest::newRow("full body") << plain << getRequest("/f") << 200 << content
                               << QByteArrayList{"Content-Length: 1000", "Accept-Ranges: bytes"}
                               << QByteArrayList{"Content-Range", "Connection", "ETag"} << true << true;
    QTest::newRow("query is not part of the path") << plain << getRequest("/f?x=1&y=2") << 200 << content << none
                                                   << none << true << true;
    // Both ends of a range count: 100-199 is 199 - 100 + 1 = 100 bytes, hence mid(100, 100).
    QTest::newRow("range a-b") << plain << getRequest("/f", "Range: bytes=100-199\r\n") << 206 << content.mid(100, 100)
                               << QByteArrayList{"Content-Range: bytes 100-199/1000", "Content-Length: 100"} << none
                               << true << true;
    QTest::newRow("range a-") << plain << getRequest("/f", "Range: bytes=900-\r\n") << 206 << content.mid(900)
                              << QByteArrayList{"Content-Range: bytes 900-999/1000"} << none << true << true;
    // A suffix range counts from the end: the last 50 of 1000 bytes start at 1000 - 50 = 950.
    QTest::newRow("range -n") << plain << getRequest("/f", "Range: bytes=-50\r\n") << 206 << content.mid(950)
                              << QByteArrayList{"Content-Range: bytes 950-999/1000"} << none << true << true;
    QTest::newRow("range of one byte") << plain << getRequest("/f", "Range: bytes=0-0\r\n") << 206 << content.left(1)
                                       << QByteArrayList{"Content-Range: bytes 0-0/1000", "Content-Length: 1"}
                                       << none << true << true;
    // An end beyond the content is cut to the last offset, 999, which leaves the ten bytes from
    // 990 on.
    QTest::newRow("range end past the content") << plain << getRequest("/f", "Range: bytes=990-5000\r\n") << 206
                                                << content.mid(990)
                                                << QByteArrayList{"Content-Range: bytes 990-999/1000"} << none << true
                                                << true;
    // A suffix longer than the content covers all of it, yet the answer is still a 206 with a
    // Content-Range, not a 200.
    QTest::newRow("suffix longer than the content") << plain << getRequest("/f", "Range: bytes=-5000\r\n") << 206
                                                    << content << QByteArrayList{"Content-Range: bytes 0-999/1000"}
                                                    << none << true << true;
    // Offsets run from 0 to 999, so a start of 1000 lies just outside and gets 416. Content-Range
    // then carries only the total size.
    QTest::newRow("range starting at the end") << plain << getRequest("/f", "Range: bytes=1000-\r\n") << 416
                                               << QByteArray() << QByteArrayList{"Content-Range: bytes */1000"}
                                               << none << true << true;
    QTest::newRow("empty suffix range") << plain << getRequest("/f", "Range: bytes=-0\r\n") << 416 << QByteArray()
                                        << QByteArrayList{"Content-Range: bytes */1000", "Content-Length: 0"} << none
                                        << true << true;
    // A Range header that is not applied leads to the whole body with 200 rather than an error;
    // the absent Content-Range shows that the answer does not pose as a part.
    QTest::newRow("several ranges are ignored") << plain << getRequest("/f", "Range: bytes=0-1,5-6\r\n") << 200
                                                << content << none << QByteArrayList{"Content-Range"} << true << true;
    QTest::newRow("reversed range is ignored") << plain << getRequest("/f", "Range: bytes=9-3\r\n") << 200 << content
                                               << none << QByteArrayList{"Content-Range"} << true << true;

    QTest::newRow("HEAD") << plain << headRequest("/f") << 200 << QByteArray()
                          << QByteArrayList{"Content-Length: 1000", "Accept-Ranges: bytes"} << none << true << true;
    // HEAD carries the headers a GET for the same range would have: the length is 9 - 0 + 1 = 10
    // although no body follows.
    QTest::newRow("HEAD with a range") << plain << headRequest("/f", "Range: bytes=0-9\r\n") << 206 << QByteArray()
                                       << QByteArrayList{"Content-Length: 10", "Content-Range: bytes 0-9/1000"}
                                       << none << true << true;
    // headStatus changes the answer to HEAD alone, as the GET on the same route in the row after
    // shows.
    TestRoute headRefused = plain;
    headRefused.headStatus = 405;
    QTest::newRow("HEAD refused") << headRefused << headRequest("/f") << 405 << QByteArray() << none
                                  << QByteArrayList{"Content-Length", "Accept-Ranges"} << true << true;
    QTest::newRow("GET beside a refused HEAD") << headRefused << getRequest("/f") << 200 << content << none << none
                                               << true << true;
    TestRoute headOnly = plain;
    headOnly.status = 500;
    headOnly.headStatus = 200;
    QTest::newRow("HEAD succeeds where GET fails") << headOnly << headRequest("/f") << 200 << QByteArray()
                                                   << QByteArrayList{"Content-Length: 1000"} << none << true << true;

    // With neither a length nor chunks, closing the connection marks the end of the body, so the
    // GET row expects no second answer. A HEAD on the same route has no body to end, and its
    // connection stays usable.
    TestRoute noLength = plain;
    noLength.sendContentLength = false;
    QTest::newRow("no length, ends by close") << noLength << getRequest("/f") << 200 << content
                                              << QByteArrayList{"Connection: close"}
                                              << QByteArrayList{"Content-Length", "Transfer-Encoding"} << true << false;
    QTest::newRow("HEAD without length") << noLength << headRequest("/f") << 200 << QByteArray() << none
                                         << QByteArrayList{"Content-Length"} << true << true;
    // Chunks mark the end of the body themselves, so unlike the plain route without a length this
    // one keeps its connection.
    TestRoute chunked = noLength;
    chunked.chunked = true;
    QTest::newRow("chunked") << chunked << getRequest("/f") << 200 << content
                             << QByteArrayList{"Transfer-Encoding: chunked"} << QByteArrayList{"Content-Length"}
                             << true << true;
    QTest::newRow("chunked range") << chunked << getRequest("/f", "Range: bytes=10-19\r\n") << 206
                                   << content.mid(10, 10)
                                   << QByteArrayList{"Transfer-Encoding: chunked", "Content-Range: bytes 10-19/1000"}
                                   << none << true << true;

    TestRoute ignoresRanges = plain;
    ignoresRanges.honourRanges = false;
    QTest::newRow("ranges ignored") << ignoresRanges << getRequest("/f", "Range: bytes=100-199\r\n") << 200
                                    << content << QByteArrayList{"Content-Length: 1000"}
                                    << QByteArrayList{"Content-Range"} << true << true;
    // An empty acceptRanges leaves the header out altogether instead of sending it without a
    // value.
    TestRoute noAcceptRanges = plain;
    noAcceptRanges.acceptRanges.clear();
    QTest::newRow("no Accept-Ranges") << noAcceptRanges << headRequest("/f") << 200 << QByteArray() << none
                                      << QByteArrayList{"Accept-Ranges"} << true << true;
    TestRoute capitalBytes = plain;
    capitalBytes.acceptRanges = "Bytes";
    QTest::newRow("Accept-Ranges as given") << capitalBytes << headRequest("/f") << 200 << QByteArray()
                                            << QByteArrayList{"Accept-Ranges: Bytes"} << none << true << true;

    TestRoute extra = plain;
    extra.extraHeaders = {{"Content-Disposition", "attachment; filename=\"report.pdf\""},
                          {"Set-Cookie", "a=1"},
                          {"Set-Cookie", "b=2"}};
    QTest::newRow("extra headers") << extra << getRequest("/f") << 200 << content
                                   << QByteArrayList{"Content-Disposition: attachment; filename=\"report.pdf\"",
                                                     "Set-Cookie: a=1", "Set-Cookie: b=2"}
                                   << none << true << true;

    // The route still has the 1000-byte body of `plain`, but the redirect takes its place: the
    // answer is empty, with a length of 0.
    TestRoute redirect = plain;
    redirect.redirectTo = "/elsewhere?z=1";
    QTest::newRow("redirect") << redirect << getRequest("/f") << 302 << QByteArray()
                              << QByteArrayList{"Location: /elsewhere?z=1", "Content-Length: 0"}
                              << QByteArrayList{"Accept-Ranges"} << true << true;
    TestRoute permanent = redirect;
    permanent.redirectStatus = 301;
    permanent.redirectTo = "http://127.0.0.1:1/other";
    QTest::newRow("permanent redirect") << permanent << headRequest("/f") << 301 << QByteArray()
                                        << QByteArrayList{"Location: http://127.0.0.1:1/other"} << none << true
                                        << true;

    // bytes=0-1 would fit the six bytes of "broken", so getting the whole body shows that the
    // range was left aside because of the status.
    TestRoute failing = plain;
    failing.status = 500;
    failing.body = "broken";
    QTest::newRow("error status keeps its body, ranges do not apply")
        << failing << getRequest("/f", "Range: bytes=0-1\r\n") << 500 << QByteArray("broken")
        << QByteArrayList{"Content-Length: 6"} << QByteArrayList{"Content-Range"} << true << true;
    TestRoute empty;
    QTest::newRow("empty body") << empty << getRequest("/f") << 200 << QByteArray()
                                << QByteArrayList{"Content-Length: 0"} << none << true << true;
    QTest::newRow("unknown path") << plain << getRequest("/missing") << 404 << QByteArray("Not Found") << none << none
                                  << true << true;

    // dropAfterBytes counts body bytes sent, not offsets in the content: the full answer stops
    // after left(300), the range from 100 on after mid(100, 300). The first row's Content-Length
    // still says 1000, which is how read() finds the body incomplete.
    TestRoute dropping = plain;
    dropping.dropAfterBytes = 300;
    QTest::newRow("drop after N bytes") << dropping << getRequest("/f") << 200 << content.left(300)
                                        << QByteArrayList{"Content-Length: 1000"} << QByteArrayList{"Connection"}
                                        << false << false;
    QTest::newRow("drop inside a range") << dropping << getRequest("/f", "Range: bytes=100-599\r\n") << 206
                                         << content.mid(100, 300)
                                         << QByteArrayList{"Content-Range: bytes 100-599/1000"} << none << false
                                         << false;
    TestRoute dropAtOnce = plain;
    dropAtOnce.dropAfterBytes = 0;
    QTest::newRow("drop before the body") << dropAtOnce << getRequest("/f") << 200 << QByteArray() << none << none
                                          << false << false;
    // Here the missing final chunk of size 0 tells the client of the cut. Since readChunks keeps
    // whole chunks only, all 300 bytes show up only if a chunk ends exactly at the drop.
    TestRoute dropChunked = chunked;
    dropChunked.dropAfterBytes = 300;
    QTest::newRow("drop a chunked body") << dropChunked << getRequest("/f") << 200 << content.left(300) << none << none
                                         << false << false;
    // 1000 - 10 = 990 bytes go out under a length of 1000. The connection has to close after them,
    // or the client would keep waiting for the last ten.
    TestRoute shortBody = plain;
    shortBody.shortBodyBy = 10;
    QTest::newRow("short body") << shortBody << getRequest("/f") << 200 << content.left(990)
                                << QByteArrayList{"Content-Length: 1000"} << none << false << false;

    TestRoute tagged = plain;
    tagged.etag = "\"v1\"";
    QTest::newRow("ETag sent") << tagged << headRequest("/f") << 200 << QByteArray()
                               << QByteArrayList{"ETag: \"v1\""} << none << true << true;
    // If-Range ties the range to the version the client already holds: the current tag gets the
    // part with 206, another tag the whole body with 200, so that old and new bytes are not
    // joined.
    QTest::newRow("If-Range matches") << tagged << getRequest("/f", "Range: bytes=500-\r\nIf-Range: \"v1\"\r\n") << 206
                                      << content.mid(500) << none << none << true << true;
    QTest::newRow("If-Range mismatches") << tagged << getRequest("/f", "Range: bytes=500-\r\nIf-Range: \"v0\"\r\n")
                                         << 200 << content << none << QByteArrayList{"Content-Range"} << true << true;
    // The tag sent equals the route's, but If-Range needs a strong comparison, which a tag marked
    // W/ never passes.
    TestRoute weaklyTagged = plain;
    weaklyTagged.etag = "W/\"v1\"";
    QTest::newRow("weak If-Range never matches")
        << weaklyTagged << getRequest("/f", "Range: bytes=500-\r\nIf-Range: W/\"v1\"\r\n") << 200 << content << none
        << none << true << true;
    // Even the right tag counts as changed on this route. Only If-Range is affected: a plain
    // Range, in the row after, still gets its part.
    TestRoute alwaysChanged = tagged;
    alwaysChanged.ifRangeAlwaysMismatches = true;
    QTest::newRow("If-Range always mismatches")
        << alwaysChanged << getRequest("/f", "Range: bytes=500-\r\nIf-Range: \"v1\"\r\n") << 200 << content << none
        << none << true << true;
    QTest::newRow("Range without If-Range") << alwaysChanged << getRequest("/f", "Range: bytes=500-\r\n") << 206
                                            << content.mid(500) << none << none << true << true;
    // The opposite case: the outdated tag "v0" still gets a 206 part of the content now tagged
    // "v1", and the ETag header is what gives the change away.
    TestRoute deaf = tagged;
    deaf.ignoreIfRange = true;
    QTest::newRow("If-Range ignored") << deaf << getRequest("/f", "Range: bytes=500-\r\nIf-Range: \"v0\"\r\n") << 206
                                      << content.mid(500) << QByteArrayList{"ETag: \"v1\""} << none << true << true;
    // If-Range may carry a date instead of a tag. This route has no tag, and the date is matched
    // with the Last-Modified value among its extra headers.
    TestRoute dated = plain;
    dated.extraHeaders = {{"Last-Modified", "Wed, 21 Oct 2015 07:28:00 GMT"}};
    QTest::newRow("If-Range by date")
        << dated << getRequest("/f", "Range: bytes=500-\r\nIf-Range: Wed, 21 Oct 2015 07:28:00 GMT\r\n") << 206
        << content.mid(500) << none << none << true << true;

    // The callback may change the route for the request at hand. Setting only the status leaves
    // the body as it was, so all 1000 bytes come with the 503 and the range no longer applies.
    TestRoute perRequest = plain;
    perRequest.perRequest = [](const RecordedRequest &request, TestRoute &route) {
        if (request.header("Range").startsWith("bytes=500-"))
            route.status = 503;
    };
    QTest::newRow("perRequest changes the answer") << perRequest << getRequest("/f", "Range: bytes=500-999\r\n") << 503
                                                   << content << none << none << true << true;
    QTest::newRow("perRequest leaves others") << perRequest << getRequest("/f", "Range: bytes=0-499\r\n") << 206
                                              << content.left(500) << none << none << true << true;

    // HTTP/1.1 keeps the connection unless the client asks to close, HTTP/1.0 closes it unless the
    // client asks to keep it. This row and the two after it check one override of each default and
    // the plain 1.0 default.
    QTest::newRow("client asks to close") << plain << getRequest("/f", "Connection: close\r\n") << 200 << content
                                          << QByteArrayList{"Connection: close"} << none << true << false;
    QTest::newRow("HTTP/1.0 closes") << plain << QByteArray("GET /f HTTP/1.0\r\n\r\n") << 200 << content
                                     << QByteArrayList{"Connection: close"} << none << true << false;
    QTest::newRow("HTTP/1.0 keep-alive") << plain << QByteArray("GET /f HTTP/1.0\r\nConnection: keep-alive\r\n\r\n")
                                         << 200 << content << none << QByteArrayList{"Connection"} << true << true;
    QTest::newRow("malformed request") << plain << QByteArray("NONSENSE\r\n\r\n") << 400 << QByteArray("Bad Request")
                                       << QByteArrayList{"Connection: close"} << none << true << false;
}

// Runs one row against a fresh server, checking the answer first and the connection last. The
// order matters: the follow-up request uses the same socket and buffer, so stray bytes left over
// from the first answer would spoil the status line of the second.
void TestHttpServerTest::answers()
{
    QFETCH(TestRoute, route);
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArrayList, present);
    QFETCH(QByteArrayList, absent);
    QFETCH(bool, complete);
    QFETCH(bool, keepsAlive);

    TestHttpServer server;
    server.setRoute("/f", route);
    RawClient client(server.port());
    QVERIFY(client.isConnected());
    client.send(request);
    // The client does not remember what it sent, so it has to be told that no body follows a HEAD.
    const RawResponse response = client.read(request.startsWith("HEAD"));

    QCOMPARE(response.status, status);
    // A wrong size is reported as two numbers; the contents go through QVERIFY, whose failure does
    // not print the bytes.
    QCOMPARE(response.body.size(), body.size());
    QVERIFY(response.body == body);
    // Every value of a named header, in order: repeated headers arrive one line each.
    HeaderList wanted;
    // + 2 skips the colon and the space after it: in "ETag: "v1"" the colon is at 4 and the value
    // starts at 6.
    for (const QByteArray &line : present)
        wanted.append({line.left(line.indexOf(':')), line.mid(line.indexOf(':') + 2)});
    // The full lists are compared, so a further Set-Cookie that the row does not name would fail
    // as well. A name listed twice is merely compared twice.
    for (const auto &[name, value] : wanted)
        QCOMPARE(valuesOf(response.headers, name), valuesOf(wanted, name));
    for (const QByteArray &name : absent)
        QVERIFY2(!response.hasHeader(name), name.constData());
    QCOMPARE(response.complete, complete);

    if (keepsAlive) {
        // This path has no route, so a well-formed 404 shows that the first answer ended exactly
        // where its framing said.
        const RawResponse next = client.get("/missing");
        QCOMPARE(next.status, 404);
        QCOMPARE(next.body, QByteArray("Not Found"));
        QCOMPARE(server.peakConnections(), 1);
    } else {
        QVERIFY(client.waitClosed());
        // Polled, because the client can see the close before the server has taken the connection
        // off its count.
        QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, 30000);
    }
}

// `firstPart` chooses what is timed. From 0 on, only the bytes after the first part are, which
// isolates a pause inside the body; -1 times the whole exchange from before the request, as a
// header delay or a steady pace needs.
void TestHttpServerTest::timing_data()
{
    QTest::addColumn<TestRoute>("route");
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<qint64>("firstPart");  // body bytes before the pause to check (-1: no pause inside the body)
    QTest::addColumn<int>("minimumMs");     // the server may never be quicker than this

    TestRoute delayed;
    delayed.body = content;
    delayed.headerDelayMs = 300;
    QTest::newRow("header delay") << delayed << QByteArray() << qint64(-1) << 300;

    TestRoute stalled;
    stalled.body = content;
    stalled.bodyStallAfterBytes = 400;
    stalled.bodyStallMs = 400;
    QTest::newRow("stall inside the body") << stalled << QByteArray() << qint64(400) << 400;
    // The range starts at 500, so the 400 bytes before the pause reach offset 900 and the last 100
    // follow it. A stall tied to content offsets would come before the first byte instead.
    QTest::newRow("stall counts from the range start") << stalled << QByteArray("bytes=500-") << qint64(400) << 400;
    TestRoute stalledAtOnce = stalled;
    stalledAtOnce.bodyStallAfterBytes = 0;
    // With 0 the client reads no body bytes before the timer restarts, so the pause is timed from
    // the end of the headers.
    QTest::newRow("stall before the body") << stalledAtOnce << QByteArray() << qint64(0) << 400;

    // 20000 bytes at 40000 bytes/s: the first 2000 may go at once, the rest take 450 ms.
    TestRoute throttled;
    // The part that may go at once is 50 ms of the pace, 40000 * 0.05 = 2000 bytes; the other
    // 18000 / 40000 give 0.45 s.
    throttled.body = testBytes(20000, 3);
    throttled.bytesPerSecond = 40000;
    QTest::newRow("throttled") << throttled << QByteArray() << qint64(-1) << 450;
    TestRoute throttledChunked = throttled;
    throttledChunked.sendContentLength = false;
    throttledChunked.chunked = true;
    QTest::newRow("throttled chunked") << throttledChunked << QByteArray() << qint64(-1) << 450;
    // The first 40000 bytes at once, then the pace from there: the last 20000 take 450 ms again.
    TestRoute fastStart;
    fastStart.body = testBytes(60000, 4);
    fastStart.bytesPerSecond = 40000;
    fastStart.firstPartBytes = 40000;
    QTest::newRow("throttled after a full-speed start") << fastStart << QByteArray() << qint64(40000) << 450;
    // A first part of its own pace: 22000 bytes at 20000 bytes/s (1000 at once) take 1050 ms.
    TestRoute twoPaces = fastStart;
    twoPaces.firstPartBytes = 22000;
    twoPaces.firstPartBytesPerSecond = 20000;
    // The second pace adds the 900: 60000 - 22000 = 38000 bytes are left, 2000 of them may go at
    // once, and 36000 at 40000 bytes/s take 900 ms.
    QTest::newRow("a first part at a pace of its own") << twoPaces << QByteArray() << qint64(-1) << 1050 + 900;
}

// Only a lower bound on the time is checked, since a busy machine can hold an answer up but not
// hurry it.
void TestHttpServerTest::timing()
{
    QFETCH(TestRoute, route);
    QFETCH(QByteArray, range);
    QFETCH(qint64, firstPart);
    QFETCH(int, minimumMs);

    TestHttpServer server;
    server.setRoute("/t", route);
    RawClient client(server.port());
    QElapsedTimer timer;
    timer.start();
    client.send(getRequest("/t", range.isEmpty() ? QByteArray() : "Range: " + range + "\r\n"));
    // mid(500) is tied to the one range used in the rows, bytes=500-; a row with another range
    // needs this line changed too.
    const QByteArray expected = range.isEmpty() ? route.body : route.body.mid(500);
    if (firstPart >= 0) {
        // Read the headers and the part before the stall, then time the rest.
        QCOMPARE(client.readHead().status, range.isEmpty() ? 200 : 206);
        QCOMPARE(client.readExactly(firstPart), expected.left(firstPart));
        // From here only the remaining bytes are timed: time spent on the request, the headers and
        // the first part must not help to reach the minimum.
        timer.restart();
        QCOMPARE(client.readExactly(expected.size() - firstPart), expected.mid(firstPart));
    } else {
        const RawResponse response = client.read();
        QVERIFY(response.complete);
        QVERIFY(response.body == expected);
    }
    // The pause is measured from the client's side, which sees the bytes before it a little late.
    QVERIFY2(timer.elapsed() >= minimumMs - 50, qPrintable(QString::number(timer.elapsed())));
    // The connection stays usable after a delay, stall or throttled answer.
    QCOMPARE(client.get("/missing").status, 404);
}

// `first` and `length` name the part of the file that the body must equal. The route's file path
// is left out, as files() creates the file in a temporary folder of its own for each row.
void TestHttpServerTest::files_data()
{
    QTest::addColumn<TestRoute>("route");
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("length");

    // Must equal the size that files() writes. It is odd, so reading in blocks of any even size
    // leaves a partial block at the end.
    constexpr qint64 size = 6 * 1024 * 1024 + 123;
    TestRoute file;
    QTest::newRow("whole file") << file << QByteArray() << qint64(0) << size;
    // 2999999 - 1000000 + 1 = 2000000 bytes, as both ends count.
    QTest::newRow("range of a file") << file << QByteArray("bytes=1000000-2999999") << qint64(1000000)
                                     << qint64(2000000);
    QTest::newRow("file tail") << file << QByteArray("bytes=-4096") << size - 4096 << qint64(4096);
    TestRoute chunked = file;
    chunked.sendContentLength = false;
    chunked.chunked = true;
    QTest::newRow("chunked file") << chunked << QByteArray() << qint64(0) << size;
    QTest::newRow("chunked file range") << chunked << QByteArray("bytes=5-70004") << qint64(5) << qint64(70000);
    TestRoute byClose = file;
    byClose.sendContentLength = false;
    QTest::newRow("file ending by close") << byClose << QByteArray() << qint64(0) << size;
}

// Checks bodies served from disk in each framing. The body is compared by digest, which keeps the
// output of a failure short where megabytes would otherwise be printed.
void TestHttpServerTest::files()
{
    QFETCH(TestRoute, route);
    QFETCH(QByteArray, range);
    QFETCH(qint64, first);
    QFETCH(qint64, length);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("source.bin"));
    writeTestFile(path, 6 * 1024 * 1024 + 123, 11);
    route.filePath = path;
    TestHttpServer server;
    server.setRoute("/big.bin", route);
    RawClient client(server.port());
    client.send(getRequest("/big.bin", range.isEmpty() ? QByteArray() : "Range: " + range + "\r\n"));
    const RawResponse response = client.read();

    QCOMPARE(response.status, range.isEmpty() ? 200 : 206);
    QVERIFY(response.complete);
    QCOMPARE(response.body.size(), length);
    // The expected part is made again from the same seed. A shorter testBytes result is the start
    // of a longer one, so first + length bytes are enough, and mid(first) cuts them down to the
    // part asked for.
    QCOMPARE(sha256OfBytes(response.body), sha256OfBytes(testBytes(first + length, 11).mid(first)));
    // In the range rows the body covers only part of the file, so the file itself is checked
    // against the seed as well.
    if (!range.isEmpty())
        QCOMPARE(sha256OfFile(path), sha256OfBytes(testBytes(6 * 1024 * 1024 + 123, 11)));
}

// Status 0 means that the connection ended before any headers came. The request is still expected
// in the record, which tells a request that was received and left unanswered from one that never
// arrived.
void TestHttpServerTest::closeWithoutAnswer()
{
    TestHttpServer server;
    TestRoute route;
    route.body = content;
    route.closeWithoutAnswer = true;
    server.setRoute("/gone", route);
    RawClient client(server.port());
    client.send(getRequest("/gone"));
    const RawResponse response = client.read();
    QCOMPARE(response.status, 0);
    QVERIFY(client.waitClosed());
    QCOMPARE(server.requestsFor("/gone").size(), 1);
}

void TestHttpServerTest::expectContinue()
{
    TestHttpServer server;
    TestRoute route;
    route.body = "stored";
    server.setRoute("/upload", route);
    RawClient client(server.port());
    client.send("POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
    // "HTTP/1.1 100 Continue" has 21 characters, and two CRLFs make 25 bytes. It is read raw
    // because readHead() would skip an interim answer.
    QCOMPARE(client.readExactly(25), QByteArray("HTTP/1.1 100 Continue\r\n\r\n"));
    // A request is recorded once its body is in, so with only the headers sent the list must still
    // be empty.
    QVERIFY(server.requests().isEmpty());
    client.send("hello");
    const RawResponse response = client.read();
    QCOMPARE(response.status, 200);
    QCOMPARE(response.body, QByteArray("stored"));
    QCOMPARE(server.requests().first().body, QByteArray("hello"));
}

void TestHttpServerTest::missingFile()
{
    TestHttpServer server;
    TestRoute route;
    route.filePath = QStringLiteral("/nonexistent/kestrify/file.bin");
    server.setRoute("/f", route);
    RawClient client(server.port());
    // The expected warning has to be announced before the request that causes it. It is then kept
    // out of the output, and the test fails if no matching message comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot read"));
    QCOMPARE(client.get("/f").status, 500);
}

// Three requests go over two connections, each awaited before the next is sent, so their order in
// the record is fixed. Unknown paths are recorded like the others.
void TestHttpServerTest::recordsRequests()
{
    TestHttpServer server;
    TestRoute route;
    route.body = "ok";
    server.setRoute("/a", route);
    server.setRoute("/b", route);
    RawClient client(server.port());
    // The lower-case "cookie" and the valueless "X-Empty" check that the record keeps header lines
    // as sent and in order, while look-ups ignore case and can tell an empty header from a missing
    // one.
    client.send("GET /a?q=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Probe/1.0\r\ncookie: s=1; t=2\r\n"
                "X-Empty:\r\nRange: bytes=0-0\r\n\r\n");
    QCOMPARE(client.read().status, 206);
    client.send("POST /b HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 11\r\n\r\nhello world");
    QCOMPARE(client.read().status, 200);
    RawClient other(server.port());
    QCOMPARE(other.get("/unknown").status, 404);

    const QList<RecordedRequest> requests = server.requests();
    QCOMPARE(requests.size(), 3);
    const RecordedRequest &first = requests[0];
    QCOMPARE(first.method, QByteArray("GET"));
    QCOMPARE(first.target, QByteArray("/a?q=1"));
    QCOMPARE(first.path, QByteArray("/a"));
    QCOMPARE(first.version, QByteArray("HTTP/1.1"));
    const HeaderList expected{{"Host", "127.0.0.1"},
                              {"User-Agent", "Probe/1.0"},
                              {"cookie", "s=1; t=2"},
                              {"X-Empty", ""},
                              {"Range", "bytes=0-0"}};
    QCOMPARE(first.headers, expected);
    QCOMPARE(first.header("COOKIE"), QByteArray("s=1; t=2"));
    QVERIFY(first.hasHeader("x-empty"));
    QVERIFY(first.header("x-empty").isEmpty());
    QVERIFY(!first.hasHeader("Accept"));
    QVERIFY(first.header("Accept").isEmpty());
    QVERIFY(first.body.isEmpty());

    QCOMPARE(requests[1].method, QByteArray("POST"));
    QCOMPARE(requests[1].body, QByteArray("hello world"));
    // Requests from one socket carry the same connection value, and the second client's request a
    // different one.
    QCOMPARE(requests[1].connection, first.connection);
    QCOMPARE(requests[2].path, QByteArray("/unknown"));
    QVERIFY(requests[2].connection != first.connection);

    QCOMPARE(server.requestsFor("/b").size(), 1);
    QCOMPARE(server.requestsFor("/b").first().body, QByteArray("hello world"));
    QVERIFY(server.requestsFor("/c").isEmpty());
    // Clearing drops the record only; the route and the open connection stay, as the GET after it
    // shows.
    server.clearRequests();
    QVERIFY(server.requests().isEmpty());
    QCOMPARE(client.get("/a").status, 200);
    QCOMPARE(server.requests().size(), 1);
}

void TestHttpServerTest::keepAliveAndPipelining()
{
    TestHttpServer server;
    TestRoute route;
    route.body = content;
    server.setRoute("/f", route);
    RawClient client(server.port());
    QCOMPARE(client.get("/f").body, content);
    QCOMPARE(client.get("/f").body, content);
    // Three requests in one write are answered in order.
    client.send(getRequest("/f", "Range: bytes=0-9\r\n") + headRequest("/f") + getRequest("/f", "Range: bytes=-3\r\n"));
    QCOMPARE(client.read().body, content.left(10));
    // Without `true` the HEAD's length of 1000 would make read() take the third answer as the body
    // of this one.
    const RawResponse head = client.read(true);
    QCOMPARE(head.status, 200);
    QCOMPARE(head.header("Content-Length"), QByteArray("1000"));
    QCOMPARE(client.read().body, content.right(3));

    const QList<RecordedRequest> requests = server.requests();
    // Two single requests and the three written together make five, all expected on one
    // connection.
    QCOMPARE(requests.size(), 5);
    for (const RecordedRequest &request : requests)
        QCOMPARE(request.connection, requests.first().connection);
    QCOMPARE(server.openConnections(), 1);
    QCOMPARE(server.peakConnections(), 1);
}

void TestHttpServerTest::perRequestChangesOneAnswer()
{
    TestHttpServer server;
    TestRoute route;
    route.body = content;
    route.etag = "\"v1\"";
    route.perRequest = [](const RecordedRequest &request, TestRoute &answer) {
        if (request.hasHeader("X-New-Version")) {
            answer.etag = "\"v2\"";
            answer.body = "changed";
        }
    };
    server.setRoute("/f", route);
    RawClient client(server.port());
    // The client sends the old tag, but the callback has set "v2" before If-Range is compared, so
    // the range falls away and the new body comes whole. Compared with the old tag, it would have
    // been a 206 starting at offset 2.
    client.send(getRequest("/f", "X-New-Version: 1\r\nRange: bytes=2-\r\nIf-Range: \"v1\"\r\n"));
    const RawResponse changed = client.read();
    QCOMPARE(changed.status, 200);
    QCOMPARE(changed.body, QByteArray("changed"));
    QCOMPARE(changed.header("ETag"), QByteArray("\"v2\""));
    // The callback's changes hold for one answer only: a request without the header gets the
    // stored route's body and tag again.
    const RawResponse usual = client.get("/f");
    QCOMPARE(usual.body, content);
    QCOMPARE(usual.header("ETag"), QByteArray("\"v1\""));
}

void TestHttpServerTest::aFileChangesAfterSomeGets()
{
    TestHttpServer server;
    TestRoute before;
    before.body = content;
    before.etag = "\"v1\"";
    TestRoute after;
    after.body = "the new version";
    after.etag = "\"v2\"";
    // The 2 counts GETs: the first two get `before`, later ones `after`. HEAD requests neither use
    // up the count nor see the change, which the HEADs at the start and near the end check.
    server.setRoute("/f", changingFile(before, after, 2));
    RawClient client(server.port());
    client.send(headRequest("/f"));
    QCOMPARE(client.read(true).header("ETag"), QByteArray("\"v1\""));
    QCOMPARE(client.get("/f").body, content);
    QCOMPARE(client.get("/f").body, content);
    // Asked for the old version's rest, it answers the new one whole.
    client.send(getRequest("/f", "Range: bytes=500-\r\nIf-Range: \"v1\"\r\n"));
    const RawResponse changed = client.read();
    QCOMPARE(changed.status, 200);
    QCOMPARE(changed.body, after.body);
    QCOMPARE(changed.header("ETag"), QByteArray("\"v2\""));
    // HEAD still reports "v1" although a GET has already had the new version, so a client cannot
    // learn of the change this way.
    client.send(headRequest("/f"));
    QCOMPARE(client.read(true).header("ETag"), QByteArray("\"v1\""));
    QCOMPARE(client.get("/f").body, after.body);
}

// The connection stays open throughout, so it must find the current route at each request and not
// keep the one it first met. Waiting for each answer keeps a change from overlapping a request
// still being served.
void TestHttpServerTest::routesChangeWhileServing()
{
    TestHttpServer server;
    TestRoute route;
    route.body = "first";
    server.setRoute("/f", route);
    RawClient client(server.port());
    QCOMPARE(client.get("/f").body, QByteArray("first"));
    route.body = "second";
    server.setRoute("/f", route);
    QCOMPARE(client.get("/f").body, QByteArray("second"));
    server.removeRoute("/f");
    QCOMPARE(client.get("/f").status, 404);
}

void TestHttpServerTest::manyConcurrentConnections()
{
    TestHttpServer server;
    TestRoute route;
    route.body = testBytes(256 * 1024, 5);
    server.setRoute("/f", route);
    constexpr int count = 80;
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<RawClient>(server.port()));
        QVERIFY(clients.back()->isConnected());
    }
    // A connect succeeds once the system has accepted it, which can be before the server counts
    // the connection, hence the polling.
    QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), count, 30000);
    // All requests go out before the first answer is read, so the server has many to serve at a
    // time. Odd clients ask for the part from 1000 on and even ones for the whole, so a mix-up
    // between neighbours would show.
    for (int i = 0; i < count; ++i)
        clients[i]->send(getRequest("/f", i % 2 ? "Range: bytes=1000-\r\n" : QByteArray()));
    for (int i = 0; i < count; ++i) {
        const RawResponse response = clients[i]->read();
        QVERIFY(response.complete);
        QVERIFY(response.body == (i % 2 ? route.body.mid(1000) : route.body));
    }
    QCOMPARE(server.peakConnections(), count);
    clients.clear();
    QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, 30000);
    // Closing brings the open count down to 0 but must leave the peak as it was.
    QCOMPARE(server.peakConnections(), count);
}

// Each round closes its client in the middle of the body and the next one connects right away. If
// the server noticed a close only at its next write, the old connection would still count when the
// new one joins, and the peak would pass 1.
void TestHttpServerTest::aClosedConnectionLeavesTheCountBeforeTheNextJoins()
{
    TestHttpServer server;
    TestRoute route;
    // 1 MiB at 1024 bytes/s would take about 1024 seconds, so none of these answers ends by itself
    // during the test.
    route.body = testBytes(1024 * 1024, 6);
    route.bytesPerSecond = 1024;  // the answer mostly waits on its pace, not on its socket
    server.setRoute("/f", route);
    for (int i = 0; i < 5; ++i) {
        auto client = std::make_unique<RawClient>(server.port());
        client->send(getRequest("/f"));
        // Reading the headers makes sure that the answer is under way before the client goes.
        QCOMPARE(client->readHead().status, 200);
        client.reset();  // closed in the middle of the body
    }
    QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, 30000);
    QCOMPARE(server.peakConnections(), 1);
}

void TestHttpServerTest::realClientReusesConnection()
{
    TestHttpServer server;
    TestRoute route;
    route.body = testBytes(300000, 9);
    route.extraHeaders = {{"Content-Type", "application/octet-stream"}};
    server.setRoute("/file.bin", route);

    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    // The requests run one after another: the manager can use a connection again only once the
    // earlier answer has ended by its framing, so one connection value for all three shows that
    // the lengths were right for a real client too.
    for (const QByteArray &range : {QByteArray(), QByteArray("bytes=1000-"), QByteArray()}) {
        QNetworkRequest request(server.url(QStringLiteral("/file.bin")));
        if (!range.isEmpty())
            request.setRawHeader("Range", range);
        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        // wait() runs the event loop that QNetworkAccessManager needs to make progress; the
        // blocking RawClient does without one.
        QVERIFY(finished.wait(30000));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), range.isEmpty() ? 200 : 206);
        QVERIFY(reply->readAll() == route.body.mid(range.isEmpty() ? 0 : 1000));
    }
    const QList<RecordedRequest> requests = server.requests();
    QCOMPARE(requests.size(), 3);
    for (const RecordedRequest &request : requests)
        QCOMPARE(request.connection, requests.first().connection);
    // A path given without a leading slash gets one, and its '?' starts the query instead of being
    // escaped.
    QCOMPARE(server.url(QStringLiteral("x?y=1")).toString(),
             QStringLiteral("http://127.0.0.1:%1/x?y=1").arg(server.port()));
}

// Destroying the server must close both a connection stalled in the middle of an answer and one
// that has sent no request. The 60 second stall keeps the first answer unfinished when that
// happens.
void TestHttpServerTest::stopsWithOpenConnections()
{
    auto server = std::make_unique<TestHttpServer>();
    TestRoute route;
    route.body = content;
    route.bodyStallAfterBytes = 10;
    route.bodyStallMs = 60000;
    server->setRoute("/f", route);
    RawClient stalled(server->port());
    stalled.send(getRequest("/f"));
    RawClient idle(server->port());
    // Without this wait the server could be destroyed before it had received the request, and no
    // answer would be under way.
    QTRY_COMPARE_WITH_TIMEOUT(server->requests().size(), 1, 30000);
    server.reset();
    QVERIFY(stalled.waitClosed());
    QVERIFY(idle.waitClosed());
}

// `cut` is the count expected from answersCutShort(): an answer broken off because the client left
// or the server stopped counts, a drop that the route itself orders does not.
void TestHttpServerTest::answersCutShortAreCounted_data()
{
    QTest::addColumn<TestRoute>("route");
    QTest::addColumn<bool>("readsTheAnswer");  // false: the client reads the head only
    QTest::addColumn<bool>("stopsWhileConnected");  // false: the client closes first
    QTest::addColumn<int>("cut");
    TestRoute whole;
    whole.body = content;
    TestRoute stalling = whole;
    // Ten bytes and then a 60 second pause keep the answer unfinished while the test closes the
    // client or stops the server.
    stalling.bodyStallAfterBytes = 10;
    stalling.bodyStallMs = 60000;
    TestRoute dropping = whole;
    dropping.dropAfterBytes = 10;
    QTest::newRow("read whole, then closed") << whole << true << false << 0;
    QTest::newRow("read whole, kept alive") << whole << true << true << 0;
    QTest::newRow("closed by the client mid-answer") << stalling << false << false << 1;
    QTest::newRow("mid-answer when the server stops") << stalling << false << true << 1;
    QTest::newRow("a drop the route asks for") << dropping << true << false << 0;
}

void TestHttpServerTest::answersCutShortAreCounted()
{
    QFETCH(TestRoute, route);
    QFETCH(bool, readsTheAnswer);
    QFETCH(bool, stopsWhileConnected);
    QFETCH(int, cut);
    TestHttpServer server;
    server.setRoute("/f", route);
    auto client = std::make_unique<RawClient>(server.port());
    client->send(getRequest("/f"));
    // A stalled answer is left at its headers: read() would wait 30 seconds for bytes that are not
    // due yet.
    if (readsTheAnswer)
        QCOMPARE(client->read().status, 200);
    else
        QCOMPARE(client->readHead().status, 200);
    if (!stopsWhileConnected)
        client.reset();
    // The counts are read right after stop(), without polling, so they must be final when it
    // returns, even for a client closed just before.
    server.stop();
    QCOMPARE(server.answersCutShort(), cut);
    QCOMPARE(server.connectionsOpened(), 1);
}

void TestHttpServerTest::testContent()
{
    const QByteArray bytes = testBytes(100001, 4);
    QCOMPARE(bytes.size(), 100001);
    // The same seed gives the same bytes, and a shorter result is the start of a longer one;
    // files() relies on this to rebuild expected ranges. Another seed must differ within the first
    // 64 bytes.
    QCOMPARE(testBytes(100001, 4), bytes);
    QCOMPARE(testBytes(77, 4), bytes.left(77));
    QVERIFY(testBytes(64, 5) != bytes.left(64));
    QVERIFY(testBytes(0).isEmpty());
    // No long runs of one value: the content must tell offsets apart.
    QVERIFY(bytes.left(4096).count(bytes.at(0)) < 64);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("content.bin"));
    const qint64 size = 3 * 1024 * 1024 + 5;
    writeTestFile(path, size, 4);
    QCOMPARE(QFileInfo(path).size(), size);
    // The file must hold the same sequence testBytes gives for that size and seed, so a test can
    // check a download without keeping the source in memory.
    QCOMPARE(sha256OfFile(path), sha256OfBytes(testBytes(size, 4)));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.read(100001), bytes);

    // The well-known SHA-256 test value for "abc"; it also fixes the form of the result as
    // lower-case hexadecimal.
    QCOMPARE(sha256OfBytes("abc"), QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    // An unreadable file gives an empty result, not the digest of zero bytes, so a missing file
    // cannot pass for an empty one.
    QVERIFY(sha256OfFile(dir.filePath(QStringLiteral("absent"))).isEmpty());
}

// Home, downloads, cache, application data and settings must all lie below one root, so that code
// which writes to its usual places stays within it during tests.
void TestHttpServerTest::environmentIsIsolated()
{
    // Repeated calls hand back the same object, which the last check confirms by comparing
    // addresses.
    const TestEnvironment &environment = TestEnvironment::setUp();
    const QString root = environment.root();
    QVERIFY(QFileInfo(root).isDir());
    QCOMPARE(QDir::homePath(), root);
    QCOMPARE(environment.downloadsDir(), root + QStringLiteral("/Downloads"));
    QVERIFY(QFileInfo(environment.downloadsDir()).isDir());
    QCOMPARE(qEnvironmentVariable("XDG_DOWNLOAD_DIR"), environment.downloadsDir());
    QVERIFY(environment.cacheDir().startsWith(root + QStringLiteral("/cache")));
    QVERIFY(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).startsWith(root));
    // Only the file name is asked for: it shows where settings under this name would go without
    // writing any.
    QVERIFY(QSettings(QStringLiteral("Kestrify"), QStringLiteral("Kestrify")).fileName().startsWith(environment.configDir()));
    QCOMPARE(&TestEnvironment::setUp(), &environment);
}

// The .moc include after this line is needed because the Q_OBJECT class is defined in a .cpp file;
// without it the generated meta-object code would be missing and linking would fail.
KESTRIFY_TEST_GUILESS_MAIN(TestHttpServerTest)
#include "tst_testhttpserver.moc"
