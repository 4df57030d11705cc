// A real HTTP/1.1 server on 127.0.0.1 with a port chosen by the system, serving configured routes
// from its own thread; tests point the engine at it and read back every request it received.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

struct RecordedRequest {
    QByteArray method;       // "GET", "HEAD", ...
    QByteArray target;       // request target as sent, e.g. "/file?x=1"
    QByteArray path;         // target without query
    QList<QPair<QByteArray, QByteArray>> headers;  // in order received
    QByteArray header(const QByteArray &name) const;  // case-insensitive, empty if absent
    bool hasHeader(const QByteArray &name) const;
    QByteArray body;
    QByteArray version;      // "HTTP/1.1"
    quint64 connection = 0;  // serial number of the connection it came on (1, 2, ...)
};

struct TestRoute {
    QByteArray body;                 // content served ...
    QString filePath;                // ... or this file, streamed (large files)
    int status = 200;                // status of a full (non-range) answer
    int headStatus = 0;              // status answered to HEAD (0: same as status); HEAD never has a body.
                                     // A 2xx headStatus carries the headers of the full answer; any other
                                     // carries neither Content-Length nor Accept-Ranges.
    bool sendContentLength = true;   // false: no Content-Length (body ends by closing the connection, or chunked if `chunked`)
    bool chunked = false;            // with sendContentLength=false: Transfer-Encoding: chunked
    bool honourRanges = true;        // Range: bytes=a-b / a- / -n answered 206 with Content-Range; false: ranges ignored (200 full body)
    QByteArray acceptRanges = "bytes";  // Accept-Ranges value; empty: header omitted
    QList<QPair<QByteArray, QByteArray>> extraHeaders;  // e.g. Content-Disposition, ETag, Last-Modified, Set-Cookie
    QByteArray redirectTo;           // non-empty: answer `redirectStatus` with this Location, no content
    int redirectStatus = 302;
    qint64 dropAfterBytes = -1;      // >=0: close the connection abruptly after this many body bytes of each answer
    qint64 shortBodyBy = 0;          // announce the full Content-Length but send this many bytes fewer, then close
    int headerDelayMs = 0;           // wait this long before sending the status line
    int bodyStallAfterBytes = -1;    // >=0: after this many body bytes, stop sending for bodyStallMs (connection kept open)
    int bodyStallMs = 0;
    qint64 bytesPerSecond = 0;       // >0: throttle each answer's body to this rate
    qint64 firstPartBytes = 0;       // with bytesPerSecond: the first this many body bytes of each answer go at
    qint64 firstPartBytesPerSecond = 0;  // ... this rate instead (0: unthrottled)
    bool closeWithoutAnswer = false; // read the request, then close with no answer at all
    QByteArray etag;                 // non-empty: sends ETag and honours If-Range (a mismatching If-Range gets 200 + whole body)
    bool ifRangeAlwaysMismatches = false;
    bool ignoreIfRange = false;      // ranges are answered whatever If-Range names (as some servers do)
    // Called (on the server thread) for each request before answering; may change the route for this answer only
    // (for example 500 for the range that starts at some offset, or a new ETag).
    std::function<void(const RecordedRequest &, TestRoute &)> perRequest;
};

Q_DECLARE_METATYPE(TestRoute)  // usable as a column of data-driven tests

// A file replaced on the server while it is fetched: HEADs and the first `getsBefore` GETs are
// answered from `before`, every later GET from `after` (its content and validators).
// `before`'s own perRequest is kept for the answers it gives.
TestRoute changingFile(const TestRoute &before, const TestRoute &after, int getsBefore);

class TestHttpServer {
public:
    TestHttpServer();                 // starts listening on 127.0.0.1:0 on its own thread
    ~TestHttpServer();                // stops and joins the thread, closing every connection
    TestHttpServer(const TestHttpServer &) = delete;
    TestHttpServer &operator=(const TestHttpServer &) = delete;

    quint16 port() const;
    QUrl url(const QString &pathAndQuery) const;   // "http://127.0.0.1:PORT" + path
    void setRoute(const QByteArray &path, const TestRoute &route);  // thread-safe, may be called while serving
    void removeRoute(const QByteArray &path);
    QList<RecordedRequest> requests() const;                        // every request received, in order
    QList<RecordedRequest> requestsFor(const QByteArray &path) const;
    void clearRequests();
    // Connection counts are kept by the server thread: after a client closes, wait with QTRY_COMPARE.
    int openConnections() const;
    int peakConnections() const;     // highest number of simultaneously open connections
    // Stops serving and closes every connection; the counts and requests stay readable.
    void stop();
    int connectionsOpened() const;   // every connection accepted so far
    // Connections closed while an answer was still being sent on them (not a drop the route asked for).
    int answersCutShort() const;
    // Unknown paths get 404 "Not Found".

    struct Private;

private:
    std::unique_ptr<Private> d;
};

// Deterministic pseudo-random bytes of a given size (seeded), and a file of them.
// A shorter run is a prefix of a longer one with the same seed.
QByteArray testBytes(qint64 size, quint32 seed = 1);
void writeTestFile(const QString &path, qint64 size, quint32 seed = 1);   // streams, constant memory
QByteArray sha256OfFile(const QString &path);   // hex digest, streamed
QByteArray sha256OfBytes(const QByteArray &bytes);
// The bytes in the gzip format, as a body sent with Content-Encoding: gzip.
QByteArray gzipBytes(const QByteArray &bytes);
