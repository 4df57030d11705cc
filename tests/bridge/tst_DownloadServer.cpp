// The running endpoint, spoken to over real sockets: answers, sender checks (pages and other
// users), framing, deadlines, the connection cap, log lines and the hand-off to the manager.
#include "bridge/BridgeResponse.h"
#include "bridge/DownloadServer.h"
#include "bridge/HandOffPolicy.h"
#include "engine/DownloadManager.h"
#include "engine/Log.h"

#include "OtherUserClient.h"
#include "TestEnvironment.h"
#include "TestHttpServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <atomic>
#include <memory>

namespace {
// What one client saw: the bytes received and whether the connection had ended. A failed connect
// leaves both at their defaults, so it reads as no bytes and not closed.
struct Answer {
    QByteArray bytes;
    bool closed = false;
};

// Sends the pieces with a pause between them, then reads until the server closes.
Answer exchange(const QHostAddress &address, quint16 port, const QByteArrayList &pieces, int pauseMs = 0)
{
    // Declared before the socket because the readyRead handler writes into it through a reference.
    Answer answer;
    QTcpSocket socket;
    // The spy exists before the connect, so no disconnect can slip by unrecorded.
    QSignalSpy disconnected(&socket, &QTcpSocket::disconnected);
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer.bytes += socket.readAll(); });
    socket.connectToHost(address, port);
    // The kernel completes the handshake for a listening port, so this blocking wait needs no
    // event loop. On failure the default answer goes back, and the caller's comparison reports it.
    if (!socket.waitForConnected(30000))
        return answer;
    // An empty list writes nothing at all and goes straight to waiting for the close, which is how
    // a silent client is played.
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        // The pause runs the event loop, so each piece can be read by the server on its own before
        // the next is written. There is no pause before the first piece.
        if (i > 0 && pauseMs > 0)
            QTest::qWait(pauseMs);
        socket.write(pieces[i]);
        socket.flush();
    }
    // QSignalSpy::wait() returns on the next signal and not on one already recorded. If the server
    // closed during the pauses, waiting here would burn the full 15 seconds, hence the check of
    // the state first.
    if (socket.state() != QAbstractSocket::UnconnectedState)
        disconnected.wait(15000);
    answer.bytes += socket.readAll();
    // This side never closes the socket, so an unconnected state means the other end finished the
    // connection. If it is still open after 15 seconds, closed stays false and the tests that
    // check it fail.
    answer.closed = socket.state() == QAbstractSocket::UnconnectedState;
    return answer;
}

QByteArray answerBody(int status, const char *body) { return BridgeResponse::withBody(status, body); }
}  // namespace

// Qt Test runs the private slots in the order they are declared, with init() and cleanup() around
// each data row as well as each plain test. A slot ending in _data supplies the rows for the slot
// named before that ending. One file server, one manager and one bridge serve the whole run, so a
// test must leave them usable for the next. Tests that need another deadline, many idle
// connections, a stop or another manager build their own DownloadServer.
class DownloadServerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void preflight();
    void answers_data();
    void answers();
    void bodySplitOverSeveralWrites();
    void handsOffWhatWasSent_data();
    void handsOffWhatWasSent();
    void logLines_data();
    void logLines();
    void credentialsStayOutOfTheLog();
    void transferOwnedHeadersFromTheBrowserAreDropped();
    void refusalAddsNothing_data();
    void refusalAddsNothing();
    void anotherSiteWithoutOriginIsRefused_data();
    void anotherSiteWithoutOriginIsRefused();
    void browserDownloadsFollowTheSettings_data();
    void browserDownloadsFollowTheSettings();
    void onlyOurUserGetsIn_data();
    void onlyOurUserGetsIn();
    void deadline_data();
    void deadline();
    void connectionCapMakesOthersWait();
    void ipv6Loopback();
    void startFailsOnTakenPort();
    void stopClosesListener();
    void answersBeforeTheProbeAndTheDownloadCompletes();
    void handsOffToTheManagerItIsGiven();
    void aFreshLinkOfAStoppedDownloadContinuesIt();

private:
    // The port was picked by the system at start, so it has to be asked for each time and cannot
    // be written into a constant.
    QByteArray host() const { return "Host: localhost:" + QByteArray::number(m_server->serverPort()) + "\r\n"; }
    // Builds a complete request. Extra fields are pasted in raw after Host, so each of them must
    // end in its own CRLF. The length is counted from the body's bytes, which keeps the framing
    // right even for a body that is bad JSON or bad UTF-8.
    QByteArray post(const QByteArray &body, const QByteArray &fields = {}) const
    {
        return "POST /download HTTP/1.1\r\n" + host() + fields + "Content-Type: application/json\r\nContent-Length: " +
               QByteArray::number(body.size()) + "\r\n\r\n" + body;
    }
    // Members are pasted in after the url value, so a non-empty argument must start with a comma:
    // ",\"source\":\"menu\"" gives {"url":"...","source":"menu"}.
    QByteArray bodyFor(const QByteArray &members = {}) const
    {
        return "{\"url\":\"" + m_files->url("/file.bin").toEncoded() + "\"" + members + "}";
    }
    // Speaks to the shared server over IPv4; a test with its own server or over IPv6 calls
    // exchange() directly.
    Answer send(const QByteArrayList &pieces, int pauseMs = 0) const
    {
        return exchange(QHostAddress::LocalHost, m_server->serverPort(), pieces, pauseMs);
    }

    // These are declared in the order they depend on each other: the server is given a raw pointer
    // to the manager, and the spy watches the server. Teardown has to run the other way round.
    std::unique_ptr<TestHttpServer> m_files;
    std::unique_ptr<DownloadManager> m_manager;
    std::unique_ptr<DownloadServer> m_server;
    std::unique_ptr<QSignalSpy> m_requested;
    // Counts over the whole run and is never reset, unlike the spy, because the manager's list
    // keeps growing too and cleanup() compares the two totals.
    qsizetype m_handedOff = 0;  // downloads handed to the manager so far
};

void DownloadServerTest::initTestCase()
{
    m_files = std::make_unique<TestHttpServer>();
    TestRoute route;
    route.body = testBytes(1000);
    m_files->setRoute("/file.bin", route);
    m_manager = std::make_unique<DownloadManager>();
    // Port 0 lets the system choose a free port, so the run cannot collide with a bridge already
    // running on the machine.
    m_server = std::make_unique<DownloadServer>(0, m_manager.get());
    // Long enough for the body that is sent in pieces with three pauses of 150 ms, yet shorter
    // than the 15 seconds exchange() waits for a close.
    m_server->setRequestDeadline(5000);
    m_server->start();
    QVERIFY(m_server->isListening());
    m_requested = std::make_unique<QSignalSpy>(m_server.get(), &DownloadServer::downloadRequested);
    // A second listener beside the spy: the spy is cleared before each test and may have calls
    // taken out of it, so it cannot serve as the running total.
    connect(m_server.get(), &DownloadServer::downloadRequested, this, [this] { ++m_handedOff; });
}

void DownloadServerTest::init()
{
    m_requested->clear();
    // Back to the default settings, since one test switches browser downloads off and the others
    // expect theirs to be accepted.
    m_server->setSettings(BridgeSettings{});
}

// Each test's downloads finish before the next test starts, so no log line strays across.
void DownloadServerTest::cleanup()
{
    // The list must reach the expected length first. Otherwise the loop below could miss a
    // download that was requested but not listed yet, and it would run on into the next test.
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->downloads().size(), m_handedOff, 30000);
    // A failed download counts as finished as well, because one row asks for a path that has no
    // route. A test that left a download paused or queued would time out here.
    for (Download *download : m_manager->downloads())
        QTRY_VERIFY_WITH_TIMEOUT(download->status() == DownloadStatus::completed ||
                                     download->status() == DownloadStatus::failed,
                                 30000);
}

void DownloadServerTest::cleanupTestCase()
{
    // Reverse order of creation: the spy goes before the server it watches, the server before the
    // manager it points to, and the file server last because downloads fetch from it.
    m_requested.reset();
    m_server.reset();
    m_manager.reset();
    m_files.reset();
}

void DownloadServerTest::preflight()
{
    // The foreign Origin is deliberate: a preflight gets the same answer whatever page asks, and
    // the refusal comes with the POST that follows.
    const Answer answer = send({"OPTIONS /download HTTP/1.1\r\n" + host() +
                                "Origin: http://evil.example\r\nAccess-Control-Request-Method: POST\r\n"
                                "Access-Control-Request-Headers: content-type\r\n\r\n"});
    QCOMPARE(answer.bytes, BridgeResponse::preflight());
    // The comparison above would still pass if the function that builds the answer changed. The
    // fixed length makes such a change show up.
    QCOMPARE(answer.bytes.size(), 159);
    QVERIFY(answer.closed);
}

void DownloadServerTest::answers_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("handedOff");

    const QByteArray accepted = answerBody(200, BridgeResponse::kAccepted);
    const QByteArray notFound = answerBody(404, BridgeResponse::kNotFound);
    const QByteArray invalid = answerBody(400, BridgeResponse::kInvalid);
    const QByteArray forbidden = answerBody(403, BridgeResponse::kForbidden);

    QTest::newRow("accepted") << post(bodyFor()) << accepted << true;
    // The answer says that the download was taken on, not that it succeeded. It is sent without
    // waiting for the outcome, so a missing file still gets the accepting answer.
    QTest::newRow("accepted though the download will fail") << post("{\"url\":\"" + m_files->url("/missing").toEncoded() + "\"}")
                                                            << accepted << true;
    QTest::newRow("GET /download") << QByteArray("GET /download HTTP/1.1\r\n" + host() + "\r\n") << notFound << false;
    QTest::newRow("GET /") << QByteArray("GET / HTTP/1.1\r\n" + host() + "\r\n") << notFound << false;
    // The replaced text sits in the request line, so the body and its Content-Length still agree.
    // replace() returns a reference into the temporary, and the QByteArray around it makes the
    // copy that is stored in the row.
    QTest::newRow("POST /upload") << QByteArray(post(bodyFor()).replace("/download", "/upload")) << notFound << false;
    // The method and path must be read from the request line; a search through all the bytes would
    // take this POST for a preflight.
    QTest::newRow("preflight text in a body")
        << post(bodyFor(",\"note\":\"OPTIONS /download HTTP/1.1\"")) << accepted << true;
    // 0xC3 opens a two-byte UTF-8 sequence and needs a second byte from 0x80 to 0xBF. 0x28 is an
    // opening bracket, so the sequence is broken while the rest of the JSON is well formed.
    QTest::newRow("not UTF-8") << post(bodyFor(",\"filename\":\"\xc3\x28\"")) << invalid << false;
    // Content-Length matches the seven bytes sent, so the request is complete and the refusal
    // comes from parsing, not from the deadline.
    QTest::newRow("bad JSON") << post("{\"url\":") << invalid << false;
    QTest::newRow("JSON not an object") << post("[\"http://127.0.0.1/\"]") << invalid << false;
    QTest::newRow("url missing") << post("{\"filename\":\"a.bin\"}") << invalid << false;
    QTest::newRow("url not a string") << post("{\"url\":12}") << invalid << false;
    QTest::newRow("url not http") << post("{\"url\":\"file:///etc/passwd\"}") << invalid << false;
    QTest::newRow("url relative") << post("{\"url\":\"file.bin\"}") << invalid << false;
    // The head ends properly and a good body follows, so the missing length is the one thing left
    // to refuse.
    QTest::newRow("no Content-Length")
        << QByteArray("POST /download HTTP/1.1\r\n" + host() + "\r\n" + bodyFor()) << invalid << false;
    QByteArray huge = bodyFor(",\"pad\":\"" + QByteArray(70000, 'x') + "\"");
    // Trims the padding so that the head counts towards the size too. With a head of H bytes,
    // 70,000 - H bytes of the body are kept and the two closing characters added, so head and body
    // come to 70,002. The JSON is still valid and the length still has five digits and is correct,
    // which leaves the size as the reason for the refusal.
    huge = post(huge.first(huge.size() - (post(huge).size() - 70000)) + "\"}");
    QTest::newRow("70,000-byte request") << huge << invalid << false;
    QTest::newRow("origin chrome extension") << post(bodyFor(), "Origin: chrome-extension://abcdefghij\r\n")
                                             << accepted << true;
    QTest::newRow("origin moz extension") << post(bodyFor(), "Origin: moz-extension://6f1c2a7e-1d2b\r\n")
                                          << accepted << true;
    QTest::newRow("origin web page") << post(bodyFor(), "Origin: http://evil.example\r\n") << forbidden << false;
    // The port after the name is untouched; only the host name varies in this row and the next
    // foreign one.
    QTest::newRow("host 127.0.0.1") << QByteArray(post(bodyFor()).replace("Host: localhost", "Host: 127.0.0.1"))
                                    << accepted << true;
    // A foreign name can be made to resolve to the loopback address, and the connection then looks
    // local. The Host field still carries the foreign name, so that is what gives it away.
    QTest::newRow("host foreign")
        << QByteArray(post(bodyFor()).replace("Host: localhost", "Host: rebound.evil.example")) << forbidden << false;
}

void DownloadServerTest::answers()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, expected);
    QFETCH(bool, handedOff);
    const Answer answer = send({request});
    QCOMPARE(answer.bytes, expected);
    QVERIFY(answer.closed);
    if (handedOff) {
        // The client may have its answer before the signal is seen here, so the count is waited
        // for.
        QTRY_COMPARE_WITH_TIMEOUT(m_requested->count(), 1, 30000);
    } else {
        // Delivers calls still queued on this thread, so that a hand-off on its way would be
        // counted before the check for zero.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(m_requested->count(), 0);
    }
}

void DownloadServerTest::bodySplitOverSeveralWrites()
{
    const QByteArray request = post(bodyFor(",\"filename\":\"split.bin\",\"cookies\":\"a=1\""));
    // Offset of the first body byte, just past the empty line.
    const qsizetype head = request.indexOf("\r\n\r\n") + 4;
    // The cuts fall in awkward places. The first piece stops before the CRLF that makes the empty
    // line, the second brings that CRLF and ten bytes of body, the third the next twenty, and the
    // last the rest. A parser that expects the head in one read, or the body along with it, fails
    // here.
    const Answer answer = send({request.first(head - 2), request.sliced(head - 2, 12), request.sliced(head + 10, 20),
                                request.sliced(head + 30)},
                               150);
    QCOMPARE(answer.bytes, answerBody(200, BridgeResponse::kAccepted));
    QTRY_COMPARE_WITH_TIMEOUT(m_requested->count(), 1, 30000);
    QCOMPARE(m_requested->at(0).at(0).toUrl(), m_files->url("/file.bin"));
    QCOMPARE(m_requested->at(0).at(1).toString(), "a=1");
}

void DownloadServerTest::handsOffWhatWasSent_data()
{
    QTest::addColumn<QByteArray>("members");
    QTest::addColumn<QString>("cookies");
    QTest::addColumn<HeaderList>("headers");

    QTest::newRow("url only") << QByteArray() << "" << HeaderList{};
    // Referer comes before Accept on purpose: a container that sorts its keys would hand them over
    // the other way round and fail the comparison.
    QTest::newRow("cookies and headers in order")
        << QByteArray(",\"cookies\":\"sid=7\",\"headers\":{\"Referer\":\"http://127.0.0.1/\",\"Accept\":\"*/*\"}")
        << "sid=7" << HeaderList{{"Referer", "http://127.0.0.1/"}, {"Accept", "*/*"}};
    // One value that is not a string discards the whole headers object, including the valid
    // Accept, yet the request itself is still accepted.
    QTest::newRow("a number-valued header") << QByteArray(",\"headers\":{\"Accept\":\"*/*\",\"X-Count\":3}") << ""
                                            << HeaderList{};
    // The doubled backslashes reach the server as JSON escapes and turn into real line breaks only
    // once parsed. A line break in the cookies empties the whole string, while among the headers
    // just the entry that has one is dropped and X-Ok survives.
    QTest::newRow("unsafe entries dropped")
        << QByteArray(",\"cookies\":\"a=1\\r\\nX-Injected: 1\",\"headers\":{\"X-Ok\":\"1\",\"X-Bad\":\"a\\nb\"}")
        << "" << HeaderList{{"X-Ok", "1"}};
}

void DownloadServerTest::handsOffWhatWasSent()
{
    QFETCH(QByteArray, members);
    QFETCH(QString, cookies);
    QFETCH(HeaderList, headers);
    QCOMPARE(send({post(bodyFor(members))}).bytes, answerBody(200, BridgeResponse::kAccepted));
    QTRY_COMPARE_WITH_TIMEOUT(m_requested->count(), 1, 30000);
    // Taken out of the spy so that the three arguments of the signal can be checked one by one:
    // URL, cookies, headers.
    const QList<QVariant> call = m_requested->takeFirst();
    QCOMPARE(call.at(0).toUrl(), m_files->url("/file.bin"));
    QCOMPARE(call.at(1).toString(), cookies);
    QCOMPARE(call.at(2).value<HeaderList>(), headers);
}

void DownloadServerTest::logLines_data()
{
    QTest::addColumn<QByteArray>("members");
    QTest::addColumn<QString>("filename");
    QTest::addColumn<QString>("cookieState");

    QTest::newRow("no cookies") << QByteArray() << "file.bin" << "none";
    // An empty string is reported just like a missing member, so the log says "present" only when
    // there is something to send.
    QTest::newRow("empty cookies") << QByteArray(",\"cookies\":\"\"") << "file.bin" << "none";
    QTest::newRow("cookies present") << QByteArray(",\"filename\":\"Named.bin\",\"cookies\":\"token=SECRET-42\"")
                                     << "Named.bin" << "present";
}

void DownloadServerTest::logLines()
{
    QFETCH(QByteArray, members);
    QFETCH(QString, filename);
    QFETCH(QString, cookieState);
    // The capture has to exist before the request is sent, or the first lines would be missed.
    LogCapture log;
    QCOMPARE(send({post(bodyFor(members))}).bytes, answerBody(200, BridgeResponse::kAccepted));
    const QStringList expected{"📥 Download request: " + filename, "🔗 URL: " + m_files->url("/file.bin").toString(),
                               "🍪 Cookies: " + cookieState};
    QCOMPARE(log.lines().mid(0, 3), expected);  // before the manager's own lines
    // The cookie's value carries this marker, so finding it in a line means that more than the
    // word "present" was printed.
    for (const QString &line : log.lines())
        QVERIFY2(!line.contains("SECRET"), qPrintable(line));
    QTRY_COMPARE_WITH_TIMEOUT(m_requested->count(), 1, 30000);
}

void DownloadServerTest::credentialsStayOutOfTheLog()
{
    QUrl url = m_files->url("/file.bin");
    // The credentials go out inside the URL of the request, while the expected log line below is
    // built from the same URL without them.
    url.setUserInfo(QStringLiteral("user:SECRET-pw"));
    LogCapture log;
    QCOMPARE(send({post("{\"url\":\"" + url.toEncoded() + "\"}")}).bytes, answerBody(200, BridgeResponse::kAccepted));
    QTRY_COMPARE_WITH_TIMEOUT(m_requested->count(), 1, 30000);
    QVERIFY(log.lines().contains("🔗 URL: " + m_files->url("/file.bin").toString()));
    // Every line the download prints, to its end.
    QTRY_COMPARE_WITH_TIMEOUT(log.lines().filter(QStringLiteral("✅ Download completed: ")).size(), 1, 30000);
    // The user name is searched for as well as the password, in the lines of the bridge and in
    // those the manager adds until the download completes.
    for (const QString &line : log.lines())
        QVERIFY2(!line.contains("SECRET") && !line.contains("user:"), qPrintable(line));
}

// The browser's Range (and Host) never reach the file server: the download is the whole file.
void DownloadServerTest::transferOwnedHeadersFromTheBrowserAreDropped()
{
    LogCapture log;
    const QByteArray headers = ",\"headers\":{\"Range\":\"bytes=100-\",\"Host\":\"evil.example\",\"Referer\":\"https://r.example/\"}";
    QCOMPARE(send({post(bodyFor(headers))}).bytes, answerBody(200, BridgeResponse::kAccepted));
    QTRY_COMPARE_WITH_TIMEOUT(m_requested->count(), 1, 30000);
    // The download must be in the list before last() is read, or an earlier test's download would
    // be examined instead.
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->downloads().size(), m_handedOff, 30000);
    Download *download = m_manager->downloads().last();
    // Waits for either ending, so that a failed download is reported by the next line at once with
    // its status and not as a timeout.
    QTRY_VERIFY_WITH_TIMEOUT(download->status() == DownloadStatus::completed || download->status() == DownloadStatus::failed, 30000);
    QCOMPARE(download->status(), DownloadStatus::completed);
    // Had the Range field been passed on, the file would hold the 900 bytes from offset 100 and
    // its hash would differ.
    QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(testBytes(1000)));
    QVERIFY(log.lines().contains("🛡️ Headers the transfer sets itself were dropped: Range, Host"));
    QFile::remove(download->destinationPath());
}

void DownloadServerTest::refusalAddsNothing_data()
{
    QTest::addColumn<QByteArray>("fields");
    QTest::addColumn<QByteArray>("hostName");
    QTest::newRow("web page origin") << QByteArray("Origin: http://evil.example\r\n") << QByteArray("localhost");
    // A page served from this machine on another port is still a web page: a loopback address in
    // Origin earns it nothing.
    QTest::newRow("other loopback page") << QByteArray("Origin: http://127.0.0.1:3000\r\n")
                                         << QByteArray("localhost");
    // No Origin is sent here, so the Host check has to refuse the request by itself.
    QTest::newRow("rebound host name") << QByteArray() << QByteArray("attacker.example");
}

void DownloadServerTest::refusalAddsNothing()
{
    QFETCH(QByteArray, fields);
    QFETCH(QByteArray, hostName);
    LogCapture log;
    const QByteArray request = post(bodyFor(",\"cookies\":\"c=1\""), fields).replace("Host: localhost", "Host: " + hostName);
    const Answer answer = send({request});
    QCOMPARE(answer.bytes, answerBody(403, BridgeResponse::kForbidden));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(m_requested->count(), 0);
    // A single line means that the usual lines about the file name, URL and cookies were not
    // printed for a refused request.
    QCOMPARE(log.lines().size(), 1);
    QVERIFY(log.lines().first().startsWith("🚫 "));
}

// A page's request is refused whether it names its Origin or only its Sec-Fetch-Site: the same
// answer and the same log line.
void DownloadServerTest::anotherSiteWithoutOriginIsRefused_data()
{
    QTest::addColumn<QByteArray>("fields");
    QTest::addColumn<bool>("refused");
    QTest::newRow("foreign Origin") << QByteArray("Origin: http://evil.example\r\n") << true;
    QTest::newRow("cross-site, no Origin") << QByteArray("Sec-Fetch-Site: cross-site\r\n") << true;
    QTest::newRow("same-site, no Origin") << QByteArray("Sec-Fetch-Site: same-site\r\n") << true;
    // Field name and value both have unusual case here, and both must still be recognised.
    QTest::newRow("CROSS-SITE in capitals") << QByteArray("sec-fetch-site: CROSS-SITE\r\n") << true;
    // The extra spaces around the value and the neighbouring fields with similar names must not
    // hide it.
    QTest::newRow("same-site among others")
        << QByteArray("Sec-Fetch-Mode: cors\r\nSec-Fetch-Site:  same-site \r\nSec-Fetch-Dest: empty\r\n") << true;
    QTest::newRow("cross-site with a foreign Origin")
        << QByteArray("Origin: http://evil.example\r\nSec-Fetch-Site: cross-site\r\n") << true;
    // An extension's Origin decides the matter: its request is accepted even though the browser
    // labels it cross-site.
    QTest::newRow("cross-site from the extension")
        << QByteArray("Origin: chrome-extension://abcdefghij\r\nSec-Fetch-Site: cross-site\r\n") << false;
    QTest::newRow("same-origin, no Origin") << QByteArray("Sec-Fetch-Site: same-origin\r\n") << false;
    QTest::newRow("none (typed by the user), no Origin") << QByteArray("Sec-Fetch-Site: none\r\n") << false;
    // Programs other than browsers send neither field, and they are let in.
    QTest::newRow("neither Origin nor Sec-Fetch-Site") << QByteArray() << false;
}

void DownloadServerTest::anotherSiteWithoutOriginIsRefused()
{
    QFETCH(QByteArray, fields);
    QFETCH(bool, refused);
    LogCapture log;
    const Answer answer = send({post(bodyFor(), fields)});
    QCoreApplication::sendPostedEvents();
    if (refused) {
        QCOMPARE(answer.bytes, answerBody(403, BridgeResponse::kForbidden));
        // The same text for rows with and without an Origin; the whole log is compared, so nothing
        // else may be printed.
        QCOMPARE(log.lines(), QStringList{"🚫 Download request refused: origin not allowed"});
        QCOMPARE(m_requested->count(), 0);
    } else {
        QCOMPARE(answer.bytes, answerBody(200, BridgeResponse::kAccepted));
        QTRY_COMPARE_WITH_TIMEOUT(m_requested->count(), 1, 30000);
    }
}

void DownloadServerTest::browserDownloadsFollowTheSettings_data()
{
    QTest::addColumn<bool>("interceptBrowser");
    QTest::addColumn<bool>("skipWebPages");
    QTest::addColumn<QByteArray>("members");
    QTest::addColumn<QString>("declinedFor");  // empty: taken

    const QByteArray browser = ",\"source\":\"browser\"";
    const QByteArray menu = ",\"source\":\"menu\"";
    const QString off = QString::fromLatin1(HandOffPolicy::kBrowserIntegrationOff);
    const QString page = QString::fromLatin1(HandOffPolicy::kWebPage);
    QTest::newRow("defaults, a browser file") << true << true << browser + ",\"mimeType\":\"application/zip\"" << QString();
    QTest::newRow("integration off, a browser file") << false << true << browser << off;
    // Both rules would decline this one. The expected reason shows that the integration switch is
    // looked at before the type of the file.
    QTest::newRow("integration off, a browser page") << false << true << browser + ",\"mimeType\":\"text/html\"" << off;
    QTest::newRow("integration off, the link menu") << false << true << menu << QString();
    QTest::newRow("integration off, no source") << false << true << QByteArray() << QString();
    // Only the exact source "browser" is subject to the settings; an unknown value is treated like
    // a missing one.
    QTest::newRow("integration off, an unknown source") << false << true << QByteArray(",\"source\":\"other\"") << QString();
    QTest::newRow("a web page") << true << true << browser + ",\"mimeType\":\"text/html\"" << page;
    // The comparison has to ignore case and cut off the parameters: "Text/HTML; charset=utf-8"
    // counts as text/html.
    QTest::newRow("a web page with parameters")
        << true << true << browser + ",\"mimeType\":\"Text/HTML; charset=utf-8\"" << page;
    QTest::newRow("an XHTML page") << true << true << browser + ",\"mimeType\":\"application/xhtml+xml\"" << page;
    QTest::newRow("a web page while pages are taken")
        << true << false << browser + ",\"mimeType\":\"text/html\"" << QString();
    // The user picked this link from the menu, so the page rule does not apply although the type
    // is the same.
    QTest::newRow("a web page from the link menu") << true << true << menu + ",\"mimeType\":\"text/html\"" << QString();
    QTest::newRow("a web page with no source") << true << true << QByteArray(",\"mimeType\":\"text/html\"") << QString();
    QTest::newRow("plain text is no page") << true << true << browser + ",\"mimeType\":\"text/plain\"" << QString();
    // A type that is not a string is passed over and the download taken; it does not make the
    // request invalid.
    QTest::newRow("a mimeType that is no string") << true << true << browser + ",\"mimeType\":7" << QString();
}

void DownloadServerTest::browserDownloadsFollowTheSettings()
{
    QFETCH(bool, interceptBrowser);
    QFETCH(bool, skipWebPages);
    QFETCH(QByteArray, members);
    QFETCH(QString, declinedFor);
    // The two switches are set by position, browser integration first and page skipping second.
    // Swapping two bools would compile without a word.
    m_server->setSettings({interceptBrowser, skipWebPages});
    LogCapture log;
    const Answer answer = send({post(bodyFor(members))});
    if (declinedFor.isEmpty()) {
        QCOMPARE(answer.bytes, answerBody(200, BridgeResponse::kAccepted));
        QTRY_COMPARE_WITH_TIMEOUT(m_requested->count(), 1, 30000);
        return;
    }
    // Declining is not an error: the status stays 200 and the body carries the reason. The JSON is
    // spelled out here instead of built with the bridge's own helper, so its exact text is checked
    // too.
    QCOMPARE(answer.bytes, answerBody(200, qPrintable("{\"success\":false,\"reason\":\"" + declinedFor + "\"}")));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(m_requested->count(), 0);
    QCOMPARE(log.lines(), QStringList{"↩️ Left to the browser: file.bin (" + declinedFor + ")"});
}

void DownloadServerTest::onlyOurUserGetsIn_data()
{
    QTest::addColumn<bool>("otherUser");
    QTest::addColumn<bool>("ipv6");
    QTest::addColumn<QString>("request");  // download, preflight, wrong path or page origin

    // Both address families are covered because finding the owner of a connection must work for
    // IPv4 and IPv6 sockets alike.
    for (const bool ipv6 : {false, true}) {
        const char *family = ipv6 ? "IPv6" : "IPv4";
        QTest::addRow("our uid, %s, download", family) << false << ipv6 << "download";
        QTest::addRow("another uid, %s, download", family) << true << ipv6 << "download";
    }
    QTest::newRow("our uid, preflight") << false << false << "preflight";
    // With another uid these requests all get the same refusal, where our own user would get the
    // preflight answer, a 404 or the origin refusal. That shows the owner is checked before
    // method, path and Origin.
    QTest::newRow("another uid, preflight") << true << false << "preflight";
    QTest::newRow("another uid, wrong path") << true << false << "wrong path";
    QTest::newRow("another uid, page origin") << true << false << "page origin";
}

// The request comes from a forked child, switched to another uid or not, so that only the
// socket's owner differs between the rows of one request.
void DownloadServerTest::onlyOurUserGetsIn()
{
    QFETCH(bool, otherUser);
    QFETCH(bool, ipv6);
    QFETCH(QString, request);
    std::optional<uid_t> asUid;
    // The uid is looked up only for the rows that need one. For the others asUid stays empty and
    // the child keeps the uid of the test.
    if (otherUser && !(asUid = OtherUserClient::otherUid()))
        QSKIP("only root can make a connection from another uid here");
    if (ipv6) {
        // Binding to ::1 on any free port is the test for IPv6 support; the probe closes at the
        // end of this block.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHostIPv6, 0))
            QSKIP("this machine has no IPv6 loopback");
    }
    QByteArray bytes = request == "preflight"    ? QByteArray("OPTIONS /download HTTP/1.1\r\n\r\n")
                       : request == "wrong path" ? QByteArray("GET / HTTP/1.1\r\n\r\n")
                       : request == "page origin"
                           ? post(bodyFor(), "Origin: http://evil.example\r\n")
                           : post(bodyFor(",\"cookies\":\"c=1\""));
    // An IPv6 address stands in brackets in the Host field to keep its colons apart from the port.
    // The short requests have no Host field, so nothing changes in them.
    if (ipv6)
        bytes.replace("Host: localhost", "Host: [::1]");
    const QHostAddress loopback = ipv6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost;

    LogCapture log;
    const OtherUserClient::Result result = OtherUserClient::exchange(loopback, m_server->serverPort(), bytes, asUid);
    QVERIFY(result.ran);
    if (otherUser) {
        QCOMPARE(result.answer, answerBody(403, BridgeResponse::kForbidden));
        QCoreApplication::sendPostedEvents();
        QCOMPARE(m_requested->count(), 0);
        // The expected line names the other user even for the row with a foreign Origin, which
        // tells this refusal apart from the origin one.
        QCOMPARE(log.lines(), QStringList{"🚫 Download request refused: another user's connection"});
    } else if (request == "preflight") {
        QCOMPARE(result.answer, BridgeResponse::preflight());
        // A preflight from our own user is answered without a trace in the log.
        QCOMPARE(log.lines(), QStringList{});
    } else {
        QCOMPARE(result.answer, answerBody(200, BridgeResponse::kAccepted));
        // value(0) yields an empty string when nothing was logged, so the comparison fails cleanly
        // instead of reading past the end of the list.
        QCOMPARE(log.lines().value(0), "📥 Download request: file.bin");
        QTRY_COMPARE_WITH_TIMEOUT(m_requested->count(), 1, 30000);
    }
}

void DownloadServerTest::deadline_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray invalid = answerBody(400, BridgeResponse::kInvalid);
    // A client that sent nothing gets no answer either, just the close. One that began a request
    // and stalled is told that it was invalid.
    QTest::newRow("nothing sent") << QByteArray() << QByteArray();
    QTest::newRow("head without an empty line")
        << QByteArray("POST /download HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2\r\n") << invalid;
    // The body has 7 of the 40 bytes announced, so the server keeps waiting for the rest until the
    // deadline ends it.
    QTest::newRow("body shorter than its length")
        << QByteArray("POST /download HTTP/1.1\r\nHost: localhost\r\nContent-Length: 40\r\n\r\n{\"url\":") << invalid;
}

void DownloadServerTest::deadline()
{
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, expected);
    // A server of its own, so that the short deadline cannot cut off requests of the other tests.
    DownloadServer server(0, m_manager.get());
    server.setRequestDeadline(300);
    server.start();
    QSignalSpy requested(&server, &DownloadServer::downloadRequested);
    const Answer answer =
        exchange(QHostAddress::LocalHost, server.serverPort(), sent.isEmpty() ? QByteArrayList{} : QByteArrayList{sent});
    QCOMPARE(answer.bytes, expected);
    QVERIFY(answer.closed);
    QCOMPARE(requested.count(), 0);
}

void DownloadServerTest::connectionCapMakesOthersWait()
{
    DownloadServer server(0, m_manager.get());
    server.setRequestDeadline(60000);  // the idle ones stay open for the whole test
    server.start();
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    // Fills the cap exactly. These sockets send nothing, and the long deadline keeps the server
    // from closing them and freeing a place early.
    for (int i = 0; i < 64; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(idle.back()->waitForConnected(30000));
    }
    QTcpSocket waiting;
    QByteArray received;
    connect(&waiting, &QTcpSocket::readyRead, [&] { received += waiting.readAll(); });
    waiting.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(waiting.waitForConnected(30000));  // the backlog takes it
    waiting.write("OPTIONS /download HTTP/1.1\r\n\r\n");
    // Runs the event loop long enough for the server to take its connections and, if the cap did
    // not hold, to answer the waiting one as well.
    QTest::qWait(300);
    QVERIFY2(received.isEmpty(), "a 65th connection was served while 64 were open");

    // Frees one place. The waiting client's request was written earlier, so it must be answered
    // now without anything being sent again.
    idle.front()->abort();
    QTRY_COMPARE_WITH_TIMEOUT(received, BridgeResponse::preflight(), 30000);
    // The idle ones are still being served normally.
    idle.back()->write("GET / HTTP/1.1\r\n\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(idle.back()->bytesAvailable() > 0, 30000);
    QCOMPARE(idle.back()->readAll(), answerBody(404, BridgeResponse::kNotFound));
}

void DownloadServerTest::ipv6Loopback()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHostIPv6, 0))
        QSKIP("this machine has no IPv6 loopback");
    probe.close();
    const QByteArray request =
        post(bodyFor()).replace("Host: localhost", "Host: [::1]");
    // Uses the same port number as the IPv4 tests, so the server has to listen on both loopback
    // addresses under one port.
    const Answer answer = exchange(QHostAddress::LocalHostIPv6, m_server->serverPort(), {request});
    QCOMPARE(answer.bytes, answerBody(200, BridgeResponse::kAccepted));
    QTRY_COMPARE_WITH_TIMEOUT(m_requested->count(), 1, 30000);
}

void DownloadServerTest::startFailsOnTakenPort()
{
    LogCapture log;
    // Given the port that the shared server holds, so binding has to fail. The failure is reported
    // through isListening() and one log line.
    DownloadServer second(m_server->serverPort(), m_manager.get());
    second.start();
    QVERIFY(!second.isListening());
    QCOMPARE(log.lines().size(), 1);
    QVERIFY2(log.lines().first().startsWith("❌ Failed to start server: "), qPrintable(log.lines().first()));
    // The first one still serves.
    QCOMPARE(send({"OPTIONS /download HTTP/1.1\r\n\r\n"}).bytes, BridgeResponse::preflight());
}

void DownloadServerTest::stopClosesListener()
{
    LogCapture log;
    DownloadServer server(0, m_manager.get());
    server.start();
    // Kept from the time the server was listening, because it is needed for the connection attempt
    // after the stop.
    const quint16 port = server.serverPort();
    QVERIFY(port != 0);
    QCOMPARE(log.lines(), QStringList{"🌐 Download server running on http://localhost:" + QString::number(port)});
    server.stop();
    QCOMPARE(log.lines().last(), "🛑 Download server stopped");
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    // A closed port normally refuses at once; the two seconds are just the upper limit.
    QVERIFY(!socket.waitForConnected(2000));
}

void DownloadServerTest::answersBeforeTheProbeAndTheDownloadCompletes()
{
    const QByteArray content = testBytes(1000, 7);
    // The file server holds every request until the bridge has answered, however long that takes.
    auto answered = std::make_shared<QSemaphore>();
    TestRoute slow;
    slow.body = content;
    slow.perRequest = [answered](const RecordedRequest &, TestRoute &) {
        // This blocks the thread that runs the handler, so it must not be the test's own thread,
        // which does the releasing. The limit keeps the file server from hanging for good if the
        // test stops early.
        answered->tryAcquire(1, 120000);
        answered->release();  // and lets the ones after it through
    };
    m_files->setRoute("/slow.bin", slow);
    QSignalSpy added(m_manager.get(), &DownloadManager::downloadAdded);
    QSignalSpy finished(m_manager.get(), &DownloadManager::downloadFinished);

    const QByteArray body = "{\"url\":\"" + m_files->url("/slow.bin").toEncoded() +
                            "\",\"cookies\":\"sid=1\",\"headers\":{\"X-From\":\"bridge\"}}";
    const Answer answer = send({post(body, "Origin: chrome-extension://abcdefghij\r\n")});
    QCOMPARE(answer.bytes, answerBody(200, BridgeResponse::kAccepted));
    // Listed before the probe has been answered: queued, named after its URL.
    QCOMPARE(added.count(), 1);
    auto *listed = added.first().first().value<Download *>();
    QCOMPARE(listed->status(), DownloadStatus::queued);
    QCOMPARE(listed->filename(), QStringLiteral("slow.bin"));
    answered->release();

    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
    auto *download = finished.first().first().value<Download *>();
    QCOMPARE(download->status(), DownloadStatus::completed);
    QFile file(download->destinationPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);
    const QList<RecordedRequest> seen = m_files->requestsFor("/slow.bin");
    // Without this check an empty list would let the loop below pass without having compared
    // anything.
    QVERIFY(!seen.isEmpty());
    // Cookies and headers must go with each request for the file, the probe included, since a
    // server may demand them every time.
    for (const RecordedRequest &request : seen) {
        QCOMPARE(request.header("Cookie"), QByteArray("sid=1"));
        QCOMPARE(request.header("X-From"), QByteArray("bridge"));
    }
}

// A signed link expired while its download was paused; the browser hands over a fresh one of the
// same file: it is accepted, and the stopped download goes on with it instead of a second one.
void DownloadServerTest::aFreshLinkOfAStoppedDownloadContinuesIt()
{
    const QByteArray content = testBytes(6 * 1024 * 1024, 17);
    // Shared because the route outlives this function, and atomic because the flag is set here
    // while the file server may be reading it on another thread.
    auto expired = std::make_shared<std::atomic<bool>>(false);
    TestRoute signedFile;
    signedFile.body = content;
    // Slow enough to pause midway. A single stream at this rate needs about 63 seconds for the
    // 6,291,456 bytes: some 21 to reach the third that is waited for below and 42 for the
    // remainder, which fits the limits of 30 and 60 seconds.
    signedFile.bytesPerSecond = 100000;
    signedFile.perRequest = [expired](const RecordedRequest &request, TestRoute &answer) {
        // Just the old token expires, and not before the flag is set; the fresh link is served
        // normally throughout.
        if (request.target.contains("token=old") && expired->load()) {
            answer.status = 403;
            answer.headStatus = 403;
            answer.honourRanges = false;
        }
    };
    m_files->setRoute("/signed/film.bin", signedFile);
    Download *download = nullptr;
    // Added to the manager directly, so m_handedOff does not grow here. The fresh link later
    // raises the signal without adding a download, so the two totals agree again when cleanup()
    // compares them.
    m_manager->addDownload(m_files->url("/signed/film.bin?token=old"), {}, {}, [&](Download *added) { download = added; });
    QTRY_VERIFY_WITH_TIMEOUT(download, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(download->downloadedBytes() >= content.size() / 3, 30000);
    m_manager->pauseDownload(download);
    // Set after the pause, so the first part is fetched without a refusal and the download is
    // stopped, not failed, when the fresh link arrives.
    expired->store(true);
    const qsizetype listed = m_manager->downloads().size();

    const QByteArray body = "{\"url\":\"" + m_files->url("/signed/film.bin?token=fresh").toEncoded() + "\"}";
    const Answer answer = send({post(body, "Origin: chrome-extension://abcdefghij\r\n")});
    QCOMPARE(answer.bytes, answerBody(200, BridgeResponse::kAccepted));
    // The same Download object must take over the new URL; the pointer from the first request is
    // still the one examined.
    QTRY_COMPARE_WITH_TIMEOUT(download->url(), m_files->url("/signed/film.bin?token=fresh"), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->downloads().size(), listed, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(download->status(), DownloadStatus::completed, 60000);
    QFile file(download->destinationPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The whole content is compared, which also catches a seam gone wrong between the part fetched
    // with the old link and the part fetched with the new one.
    QCOMPARE(sha256OfBytes(file.readAll()), sha256OfBytes(content));
    // A second download of the same name would leave a numbered file beside the first.
    QVERIFY(!QFileInfo::exists(QFileInfo(download->destinationPath()).dir().filePath("film (1).bin")));
}

// The shared instance starts without a manager and the app hands it one: until then nothing is
// claimed, afterwards every download goes to that manager and to no other.
void DownloadServerTest::handsOffToTheManagerItIsGiven()
{
    const QByteArray content = testBytes(3000, 11);
    TestRoute route;
    route.body = content;
    m_files->setRoute("/given.bin", route);
    // Starting needs no manager: the server listens and answers, but it has nowhere to put a
    // download.
    DownloadServer bridge(0, nullptr);
    bridge.start();
    QVERIFY(bridge.isListening());
    const QByteArray body = "{\"url\":\"" + m_files->url("/given.bin").toEncoded() + "\"}";
    // Written out by hand because post() would put the shared server's port into the Host field.
    const QByteArray request = "POST /download HTTP/1.1\r\nHost: localhost:" + QByteArray::number(bridge.serverPort()) +
                               "\r\nContent-Type: application/json\r\nContent-Length: " +
                               QByteArray::number(body.size()) + "\r\n\r\n" + body;

    Answer answer = exchange(QHostAddress::LocalHost, bridge.serverPort(), {request});
    // Status 200 with a declining body, so the sender learns that the download was not taken over
    // and can keep it.
    QCOMPARE(answer.bytes, answerBody(200, qPrintable(BridgeResponse::declined(QString::fromLatin1(BridgeResponse::kNotKept)))));

    DownloadManager given;
    QSignalSpy finished(&given, &DownloadManager::downloadFinished);
    bridge.setManager(&given);
    // Exactly the same bytes as before, so the manager set in between is the only thing that can
    // change the answer.
    answer = exchange(QHostAddress::LocalHost, bridge.serverPort(), {request});
    QCOMPARE(answer.bytes, answerBody(200, BridgeResponse::kAccepted));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
    QCOMPARE(given.downloads().size(), 1);
    const Download *download = given.downloads().first();
    QCOMPARE(download->status(), DownloadStatus::completed);
    QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(content));
    // The shared manager belongs to another server in the same process and must not have received
    // this download.
    for (const Download *other : m_manager->downloads())
        QVERIFY(other->url() != m_files->url("/given.bin"));
}

KESTRIFY_TEST_GUILESS_MAIN(DownloadServerTest)
#include "tst_DownloadServer.moc"

