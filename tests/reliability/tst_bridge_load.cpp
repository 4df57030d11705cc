// The bridge under load, spoken to over plain sockets from many threads at once: downloads
// posted by many clients, a storm of mixed and hostile requests, and a crowd of idle connections.
#include "EngineFixture.h"
#include "ReliabilityFigures.h"
#include "bridge/BridgeResponse.h"
#include "bridge/DownloadServer.h"

#include <QElapsedTimer>
#include <QHash>
#include <QRandomGenerator>

#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {
// Returns a descriptor the caller must close, or -1. With `blocking` false, a connect still in
// progress counts as success, so the socket may not be connected yet when it is handed back.
int connectTo(quint16 port, bool blocking = true)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 && (blocking || errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until the peer closes or `timeoutMs` passes without a byte.
QByteArray readToEnd(int fd, int timeoutMs)
{
    QByteArray received;
    char buffer[4096];
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        // The timeout applies to each wait, not to the whole read: a peer that sends a byte now
        // and then keeps the loop going. Timeout and error both end it, and the caller gets the
        // bytes so far without being told which happened.
        if (::poll(&entry, 1, timeoutMs) <= 0)
            break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero is the peer's orderly close and a negative value an error such as a reset; either
        // way the bytes already read are kept.
        if (n <= 0)
            break;
        received.append(buffer, n);
    }
    return received;
}

bool sendAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // One send may take only part of the bytes, hence the offset. MSG_NOSIGNAL turns a write
        // to a closed connection into an error return; without it SIGPIPE would end the whole test
        // process.
        const ssize_t n = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// One request per connection; `halfClose` ends the sending side after the bytes.
QByteArray exchange(quint16 port, const QByteArray &request, bool halfClose = false, int timeoutMs = 20000)
{
    const int fd = connectTo(port);
    // A text no bridge answer matches. An empty result would not do, since the storm accepts that
    // for truncated requests.
    if (fd < 0)
        return "connect failed";
    QByteArray answer;
    // The answer is read only after the whole request has been handed over; if sending fails, the
    // result stays empty.
    if (sendAll(fd, request)) {
        // Closing only the sending side shows the peer the end of the request, so it need not wait
        // for missing bytes, while its answer can still come back.
        if (halfClose)
            ::shutdown(fd, SHUT_WR);
        answer = readToEnd(fd, timeoutMs);
    }
    ::close(fd);
    return answer;
}

// `fields` must be whole header lines, each ending in CRLF, because Content-Type follows directly.
// The storm's foreign host case rewrites the Host line built here, so the two must keep the same
// spelling.
QByteArray post(quint16 port, const QByteArray &body, const QByteArray &fields = {})
{
    return "POST /download HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n" + fields +
           "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// The URL goes into the JSON without escaping; this works because toEncoded() percent-encodes
// double quotes.
QByteArray downloadBody(const QUrl &url) { return "{\"url\":\"" + url.toEncoded() + "\"}"; }

QByteArray preflight() { return "OPTIONS /download HTTP/1.1\r\nHost: localhost\r\nOrigin: chrome-extension://abc\r\n\r\n"; }

// The bridge runs in this same process, so a connection can take two descriptors, one per end: the
// 1000 idle ones may need 2000, above the common soft limit of 1024.
void raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        // A process may raise its soft limit up to the hard one without privileges. From a soft
        // limit of 1024, a hard limit of 4096 gives 4096 and one of 1048576 gives 65536.
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 65536);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Runs `work(client)` on `clients` threads while the main thread keeps its event loop turning.
bool runClients(int clients, const std::function<void(int)> &work, int timeoutMs)
{
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    // `client` is captured by value because the loop variable moves on while the threads run; the
    // rest is shared by reference and must outlive them.
    for (int client = 0; client < clients; ++client)
        threads.emplace_back([&, client] {
            work(client);
            ++finished;
        });
    // Waiting this way keeps events processed. A plain join here would block the main thread,
    // which has to take in a download before its request is answered.
    const bool done = QTest::qWaitFor([&] { return finished.load() == clients; }, timeoutMs);
    // Joined after a timeout too: the threads use this function's locals, and destroying a
    // joinable std::thread ends the program. A late client therefore delays the return, with no
    // events processed meanwhile.
    for (std::thread &thread : threads)
        thread.join();
    return done;
}
}  // namespace

// Each case builds its own manager and a bridge on port 0, and asks for the real port after
// start(). The bridge is declared after the manager it points to, so it is destroyed first.
class BridgeLoadTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        raiseDescriptorLimit();
    }
    void init()
    {
        // Runs before each case, so that a file left by an earlier one cannot be taken for the
        // result being checked.
        QDir(downloadsDir()).removeRecursively();
        QDir().mkpath(downloadsDir());
    }

    void manyClientsPostDownloads()
    {
        constexpr int kDownloads = 200;
        constexpr int kClients = 50;
        TestHttpServer files;
        // Keyed by file name, so the order in which downloads reach the manager does not matter.
        QHash<QString, QByteArray> digests;
        for (int i = 0; i < kDownloads; ++i) {
            TestRoute route;
            // Mostly small files, every twentieth one in chunks.
            route.body = testBytes(i % 20 == 0 ? 2500000 + i : 20000 + 1000 * i, quint32(100 + i));
            const QString name = QString("file-%1.bin").arg(i);
            files.setRoute("/" + name.toUtf8(), route);
            digests.insert(name, sha256OfBytes(route.body));
        }
        TestManager manager;
        DownloadServer bridge(0, &manager);
        bridge.start();
        QVERIFY(bridge.isListening());
        const quint16 port = bridge.serverPort();

        QElapsedTimer clock;
        clock.start();
        std::atomic<int> accepted{0};
        const QByteArray ok = BridgeResponse::withBody(200, BridgeResponse::kAccepted);
        QVERIFY(runClients(kClients, [&](int client) {
            // Clients share the files by stride: client 3 posts 3, 53, 103 and 153. Each file is
            // posted exactly once.
            for (int i = client; i < kDownloads; i += kClients)
                if (exchange(port, post(port, downloadBody(files.url(QString("/file-%1.bin").arg(i))))) == ok)
                    ++accepted;
        }, 60000));
        QCOMPARE(accepted.load(), kDownloads);
        QTRY_COMPARE_WITH_TIMEOUT(manager.downloads().size(), kDownloads, 60000);
        // The time limit holds for each download in turn, not for all of them together.
        for (Download *download : manager.downloads())
            QVERIFY(waitUntilFinished(download, 120000));
        const double seconds = clock.elapsed() / 1000.0;
        int identical = 0;
        for (Download *download : manager.downloads()) {
            QVERIFY2(download->status() == DownloadStatus::completed, qPrintable(download->errorMessage().value_or(QString())));
            QCOMPARE(sha256OfFile(download->destinationPath()), digests.value(download->filename()));
            ++identical;
        }
        ReliabilityFigures::record("load", QString("%1 downloads posted by %2 concurrent clients").arg(kDownloads).arg(kClients),
                                   QString("%1/%2 accepted, %3/%2 completed byte-identical, %4 s")
                                       .arg(accepted.load()).arg(kDownloads).arg(identical).arg(seconds, 0, 'f', 1));
    }

    void stormOfMixedRequests()
    {
        constexpr int kRequests = 10000;
        constexpr int kClients = 32;
        TestHttpServer files;
        TestRoute tiny;
        tiny.body = testBytes(100, 7);
        files.setRoute("/tiny.bin", tiny);
        TestManager manager;
        DownloadServer bridge(0, &manager);
        bridge.start();
        QVERIFY(bridge.isListening());
        const quint16 port = bridge.serverPort();
        const QByteArray validBody = downloadBody(files.url("/tiny.bin"));

        // `valid` must stay first and `kinds` last: the random choice below skips index 0, and
        // `kinds` sizes the arrays. `names` follows the same order.
        enum Kind { valid, preflightKind, wrongPath, badJson, notHttpUrl, webPage, foreignHost, garbage, truncated, oversized, kinds };
        const char *names[kinds] = {"valid", "preflight", "wrong path", "bad JSON", "non-http url", "web page origin",
                                    "foreign host", "garbage", "truncated", "oversized"};
        auto requestOf = [&](Kind kind, QRandomGenerator &random) -> QByteArray {
            switch (kind) {
            case valid: return post(port, validBody);
            case preflightKind: return preflight();
            case wrongPath: return "GET /download HTTP/1.1\r\nHost: localhost\r\n\r\n";
            case badJson: return post(port, "{\"url\":");
            case notHttpUrl: return post(port, "{\"url\":\"file:///etc/passwd\"}");
            case webPage: return post(port, validBody, "Origin: http://evil.example\r\n");
            case foreignHost: return post(port, validBody).replace("Host: 127.0.0.1", "Host: rebind.example");
            case garbage: {
                // Between 1 and 1999 bytes, since the upper bound is exclusive; the loop fills
                // every one, so no initial value is needed.
                QByteArray bytes(int(random.bounded(1, 2000)), Qt::Uninitialized);
                for (char &c : bytes)
                    c = char(random.bounded(256));
                return bytes.replace("\r\n\r\n", "xxxx") + "\r\n\r\n";  // a complete, meaningless head
            }
            case truncated: {
                const QByteArray whole = post(port, validBody);
                // Keeps between 1 and size - 2 bytes, so the request is never complete.
                return whole.left(int(random.bounded(1, int(whole.size()) - 1)));
            }
            case oversized: return post(port, QByteArray(70000, ' '));
            case kinds: break;
            }
            return {};
        };
        // Answers are compared byte for byte. Garbage has two allowed answers because its random
        // bytes decide which applies; a truncated request must never be accepted.
        auto expected = [&](Kind kind) -> QList<QByteArray> {
            const QByteArray invalid = BridgeResponse::withBody(400, BridgeResponse::kInvalid);
            const QByteArray notFound = BridgeResponse::withBody(404, BridgeResponse::kNotFound);
            const QByteArray forbidden = BridgeResponse::withBody(403, BridgeResponse::kForbidden);
            switch (kind) {
            case valid: return {BridgeResponse::withBody(200, BridgeResponse::kAccepted)};
            case preflightKind: return {BridgeResponse::preflight()};
            case wrongPath: return {notFound};
            case badJson:
            case notHttpUrl:
            case oversized: return {invalid};
            case webPage:
            case foreignHost: return {forbidden};
            case garbage: return {invalid, notFound};
            case truncated: return {QByteArray(), invalid, notFound};  // the client gave up: no answer is due
            case kinds: break;
            }
            return {};
        };

        std::atomic<int> counts[kinds] = {};
        std::atomic<int> wrong{0};
        QElapsedTimer clock;
        clock.start();
        QVERIFY(runClients(kClients, [&](int client) {
            // One generator per thread, so none is shared, and a fixed seed, so every run sends
            // the same mix even though the clients interleave differently.
            QRandomGenerator random(quint32(client + 1));
            for (int i = client; i < kRequests; i += kClients) {
                // Two of every twenty indices are valid, exactly 1000 of 10000. The others draw
                // from 1 to 9, which never gives `valid`.
                const Kind kind = Kind(i % 20 < 2 ? valid : 1 + random.bounded(kinds - 1));
                const QByteArray answer = exchange(port, requestOf(kind, random), kind == truncated);
                ++counts[kind];
                // Only counted here; the check happens on the main thread once the clients are
                // joined.
                if (!expected(kind).contains(answer))
                    ++wrong;
            }
        }, 180000));
        const double seconds = clock.elapsed() / 1000.0;
        QCOMPARE(wrong.load(), 0);

        // Afterwards every kind of valid request is still answered as it should be.
        QCOMPARE(exchange(port, preflight()), BridgeResponse::preflight());
        // A download is answered once the main thread has it in the list: asked from a thread of its own.
        QByteArray accepted;
        // `accepted` needs no lock, as the thread is joined before it is read.
        QVERIFY(runClients(1, [&](int) { accepted = exchange(port, post(port, validBody)); }, 30000));
        QCOMPARE(accepted, BridgeResponse::withBody(200, BridgeResponse::kAccepted));
        // 1000 from the storm plus the one just posted. The list must hold exactly these, so
        // refused requests may not add a download.
        const int handedOff = counts[valid].load() + 1;
        QTRY_COMPARE_WITH_TIMEOUT(manager.downloads().size(), handedOff, 60000);
        for (Download *download : manager.downloads())
            QVERIFY(waitUntilFinished(download, 60000));
        for (Download *download : manager.downloads())
            QCOMPARE(download->status(), DownloadStatus::completed);
        // All the downloads fetch the same URL. Only the file with the plain name is hashed; the
        // others are checked by status alone.
        QCOMPARE(sha256OfFile(QDir(downloadsDir()).filePath("tiny.bin")), sha256OfBytes(tiny.body));

        QStringList mix;
        for (int kind = 0; kind < kinds; ++kind)
            mix << QString("%1 %2").arg(counts[kind].load()).arg(names[kind]);
        ReliabilityFigures::record("load", QString("%1 mixed bridge requests from %2 clients").arg(kRequests).arg(kClients),
                                   QString("all answered as expected in %1 s (%2); valid requests answered afterwards; %3 downloads completed")
                                       .arg(seconds, 0, 'f', 1).arg(mix.join(", ")).arg(handedOff));
    }

    void idleConnectionsDoNotStarveTheEndpoint()
    {
        constexpr int kIdle = 1000;
        constexpr int kValid = 20;
        TestManager manager;
        DownloadServer bridge(0, &manager);
        // Far beyond the test's patience: only giving up silent places lets the valid requests in.
        bridge.setRequestDeadline(300000);
        bridge.start();
        QVERIFY(bridge.isListening());
        const quint16 port = bridge.serverPort();

        std::vector<int> idle;
        for (int i = 0; i < kIdle; ++i) {
            // Non-blocking, so that opening the crowd cannot stall on a connection the bridge has
            // not taken yet.
            const int fd = connectTo(port, false);
            QVERIFY(fd >= 0);
            idle.push_back(fd);
        }
        // Closes the crowd on every way out from here on, including the early return of a failed
        // check.
        struct Closer {
            std::vector<int> &fds;
            ~Closer() { for (int fd : fds) ::close(fd); }
        } closer{idle};
        // Lets events run, giving the bridge time to meet the crowd before the first valid
        // request.
        QTest::qWait(200);

        // Valid requests from another thread while the idle crowd holds on.
        QElapsedTimer clock;
        clock.start();
        std::atomic<int> answered{0};
        std::atomic<qint64> slowestMs{0};
        QVERIFY(runClients(1, [&](int) {
            for (int i = 0; i < kValid; ++i) {
                QElapsedTimer one;
                one.start();
                if (exchange(port, preflight(), false, 60000) == BridgeResponse::preflight())
                    ++answered;
                // Reading and then storing is not one atomic step. It holds because a single
                // client thread writes; with more, a slower time could be lost.
                slowestMs = std::max<qint64>(slowestMs, one.elapsed());
            }
        }, 120000));
        QCOMPARE(answered.load(), kValid);
        int stillOpen = 0;
        for (int fd : idle) {
            char byte;
            // Peeks without waiting: EAGAIN means no data and no close, zero means the bridge
            // closed the connection. The count is only reported, never checked.
            if (::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && errno == EAGAIN)
                ++stillOpen;
        }
        ReliabilityFigures::record("load", QString("%1 idle connections held open").arg(kIdle),
                                   QString("%1/%2 valid requests answered, the slowest in %3 s; %4 idle connections left open by the bridge")
                                       .arg(answered.load()).arg(kValid).arg(slowestMs.load() / 1000.0, 0, 'f', 2).arg(stillOpen));
    }
};

KESTRIFY_TEST_GUILESS_MAIN(BridgeLoadTest)
#include "tst_bridge_load.moc"
