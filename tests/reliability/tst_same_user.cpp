// The bridge with requests from another uid mixed into our own: each of theirs is refused with the
// 403 and one refusal line while ours keep their usual answers and their downloads complete; and
// a crowd of another uid's idle or slow connections that delays none of ours.
#include "EngineFixture.h"
#include "OtherUserClient.h"
#include "ReliabilityFigures.h"
#include "bridge/BridgeResponse.h"
#include "bridge/DownloadServer.h"
#include "bridge/SocketOwner.h"
#include "engine/Log.h"

#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// One request and the exact bytes expected back. The comparison covers the whole stream up to its
// end, so a missing, altered or extra byte makes the exchange count as wrong.
struct Exchange {
    QByteArray request;
    QByteArray answer;  // what the bridge must send back
};

// In a child: each exchange on a connection of its own, one after another; reports how many got
// exactly their answer.
int runExchanges(int report, quint16 port, const QList<Exchange> &exchanges)
{
    // Only this count travels back to the parent. A failed write or a wrong answer just leaves it
    // lower, while a failed connect ends the child without a report.
    int exact = 0;
    char received[4096];
    for (const Exchange &exchange : exchanges) {
        const int fd = OtherUserClient::connectTo(QHostAddress(QHostAddress::LocalHost), port);
        if (fd < 0)
            return 1;
        size_t size = 0;
        if (OtherUserClient::writeAll(fd, exchange.request.constData(), size_t(exchange.request.size()))) {
            // The answer is read until the bridge closes the connection, because one read may
            // return only part of it. A minute without data, a read error or a full buffer also
            // ends the loop, and the comparison below then judges what arrived.
            while (size < sizeof received) {
                pollfd entry{fd, POLLIN, 0};
                if (::poll(&entry, 1, 60000) <= 0)
                    break;
                const ssize_t n = ::read(fd, received + size, sizeof received - size);
                if (n <= 0)
                    break;
                size += size_t(n);
            }
        }
        ::close(fd);
        if (size == size_t(exchange.answer.size()) && std::memcmp(received, exchange.answer.constData(), size) == 0)
            ++exact;
    }
    return OtherUserClient::writeAll(report, reinterpret_cast<const char *>(&exact), sizeof exact) ? 0 : 1;
}

// Unpacks the count written by runExchanges. A child that did not run, or a report of the wrong
// size, gives -1, which no expected count can equal, so a broken child can't pass for one with
// zero matches.
int exactAnswers(const OtherUserClient::Result &result)
{
    int exact = -1;
    if (result.ran && result.answer.size() == qsizetype(sizeof exact))
        std::memcpy(&exact, result.answer.constData(), sizeof exact);
    return exact;
}

// In the silent pace the crowd sends nothing after connecting; in the slow pace it trickles a
// request head that never reaches its closing blank line.
enum class Pace { silent, slow };

// What a crowd of connections got from the bridge, as its child reports it.
struct CrowdReport {
    // The struct crosses the pipe as raw bytes, so it must stay plain data without pointers or Qt
    // containers. Both ends run the same program and agree on its layout.
    int connected = 0;
    int answeredExactly = 0;   // got exactly the expected answer, then the end
    int closedByBridge = 0;    // the bridge ended it (end of stream or reset)
    int otherBytes = 0;        // got something that is not (the start of) the expected answer
};

// Everything the crowd's child uses, allocated before the fork: the child makes only system calls.
struct Crowd {
    // Buffers for all connections lie in one block: connection i owns the kKept bytes from i *
    // kKept, so number 3 starts at 1536. The extra entry in polls is for the hold pipe, which
    // holdCrowd waits on together with the sockets.
    explicit Crowd(int size, QByteArray expectedAnswer)
        : count(size), answer(std::move(expectedAnswer)), fds(size_t(size), -1), polls(size_t(size) + 1),
          received(size_t(size) * size_t(kKept)), receivedSize(size_t(size), 0), ended(size_t(size), 0),
          connected(size_t(size), 0)
    {
    }
    static constexpr int kKept = 512;
    int count;
    QByteArray answer;
    std::vector<int> fds;
    std::vector<pollfd> polls;
    std::vector<char> received;
    std::vector<int> receivedSize;
    std::vector<char> ended;
    std::vector<char> connected;
};

// In the child: opens every connection at once, tells `ready` how many connected, then reads what
// each receives (and in the slow pace sends one byte of a request to each every 100 ms) until
// `hold` closes; reports a CrowdReport.
int holdCrowd(int report, int ready, int hold, quint16 port, Pace pace, Crowd &crowd)
{
    // A head that never ends: one header value growing by a byte at a time.
    static constexpr char kHead[] = "POST /download HTTP/1.1\r\nHost: localhost\r\nX-Wait: ";
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < crowd.count; ++i) {
        // Non-blocking sockets let all the connects start without waiting for one another.
        // EINPROGRESS is then the normal result, and the outcome is picked up below through
        // SO_ERROR.
        crowd.fds[size_t(i)] = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (crowd.fds[size_t(i)] < 0 ||
            (::connect(crowd.fds[size_t(i)], reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 &&
             errno != EINPROGRESS))
            return 1;
    }
    // Connected when writable without a connect error; a bridge that already closed it counts.
    int connected = 0;
    // With waits of 100 ms at most, 1200 rounds bound this phase to about two minutes. If some
    // never connect, the lower count is still reported and the parent's comparison fails.
    for (int round = 0; round < 1200 && connected < crowd.count; ++round) {
        // poll() skips an entry whose descriptor is -1 and returns no events for it. Sockets
        // already counted would otherwise stay writable and make each poll return at once.
        for (int i = 0; i < crowd.count; ++i)
            crowd.polls[size_t(i)] = {crowd.connected[size_t(i)] ? -1 : crowd.fds[size_t(i)], POLLOUT, 0};
        if (::poll(crowd.polls.data(), nfds_t(crowd.count), 100) < 0 && errno != EINTR)
            return 2;
        for (int i = 0; i < crowd.count; ++i) {
            if (crowd.connected[size_t(i)] || !(crowd.polls[size_t(i)].revents & (POLLOUT | POLLERR | POLLHUP)))
                continue;
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(crowd.fds[size_t(i)], SOL_SOCKET, SO_ERROR, &error, &length);
            // A reset or broken pipe here means that the connection was made and then ended by the
            // other side. The bridge may refuse that quickly, so it is counted as connected; other
            // errors are not.
            if (error == 0 || error == ECONNRESET || error == EPIPE) {
                crowd.connected[size_t(i)] = 1;
                ++connected;
            }
        }
    }
    // This write releases the parent from its wait. It happens once, after the connect phase, so
    // the parent sends its own requests only when the crowd is in place.
    if (!OtherUserClient::writeAll(ready, reinterpret_cast<const char *>(&connected), sizeof connected))
        return 3;

    // One position serves the whole crowd: each pass sends the same next byte to every connection
    // that is still open.
    size_t trickled = 0;
    for (;;) {
        for (int i = 0; i < crowd.count; ++i)
            crowd.polls[size_t(i)] = {crowd.ended[size_t(i)] ? -1 : crowd.fds[size_t(i)], POLLIN, 0};
        // No byte is ever written to the hold pipe. When the parent closes its end, poll() reports
        // a hang-up here, and it does so even though only POLLIN was asked for.
        crowd.polls[size_t(crowd.count)] = {hold, POLLIN, 0};
        if (::poll(crowd.polls.data(), nfds_t(crowd.count + 1), 100) < 0 && errno != EINTR)
            return 4;
        for (int i = 0; i < crowd.count; ++i) {
            if (crowd.ended[size_t(i)] || !(crowd.polls[size_t(i)].revents & (POLLIN | POLLERR | POLLHUP)))
                continue;
            char buffer[1024];
            const ssize_t n = ::recv(crowd.fds[size_t(i)], buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            // Zero is an orderly end and the remaining errors, such as a reset, are an end too.
            // The descriptor stays open until the child exits, so the crowd's side never closes
            // first.
            if (n <= 0) {
                crowd.ended[size_t(i)] = 1;
                continue;
            }
            int &size = crowd.receivedSize[size_t(i)];
            // Bytes past the connection's 512 are read but dropped: with 500 kept and 100
            // arriving, 12 are stored. Reading on is still needed, since the end of the stream
            // comes only after all the data.
            const int kept = std::min<int>(int(n), Crowd::kKept - size);
            std::memcpy(crowd.received.data() + size_t(i) * Crowd::kKept + size_t(size), buffer, size_t(kept));
            size += kept;
        }
        // Checked after the sockets, so that whatever the same poll() reported for them is still
        // recorded before the loop ends.
        if (crowd.polls[size_t(crowd.count)].revents)
            break;  // released
        if (pace == Pace::slow) {
            // The "- 1" leaves out the literal's terminating zero. Once the head is used up, each
            // further byte is another 'a' in the X-Wait value.
            const char byte = trickled < sizeof kHead - 1 ? kHead[trickled] : 'a';
            ++trickled;
            // Connections the bridge has closed get no more bytes. One may close between the check
            // and the send, and without MSG_NOSIGNAL the resulting SIGPIPE would kill the child
            // before it could report.
            for (int i = 0; i < crowd.count; ++i)
                if (!crowd.ended[size_t(i)])
                    ::send(crowd.fds[size_t(i)], &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
    }
    CrowdReport result;
    result.connected = connected;
    for (int i = 0; i < crowd.count; ++i) {
        const QByteArray got = QByteArray::fromRawData(crowd.received.data() + size_t(i) * Crowd::kKept,
                                                       crowd.receivedSize[size_t(i)]);
        if (crowd.ended[size_t(i)])
            ++result.closedByBridge;
        if (crowd.ended[size_t(i)] && got == crowd.answer)
            ++result.answeredExactly;
        // A partial or empty answer is not counted as foreign data, because it is still a prefix
        // of the expected one. That matters in the slow pace: closing a socket with unread input
        // can reset it and discard the answer on its way.
        if (!crowd.answer.startsWith(got))
            ++result.otherBytes;
    }
    return OtherUserClient::writeAll(report, reinterpret_cast<const char *>(&result), sizeof result) ? 0 : 5;
}

// Raises the soft limit on open files towards the hard one, up to 65536: 1024 under a hard limit
// of 4096 becomes 4096. The crowd case needs over a thousand descriptors in one process, and
// children inherit the limit when forked.
void raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 65536);
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Which way of finding a peer's owner this machine offers.
QString wayOfLookup()
{
    // Makes a throwaway loopback connection and tries both lookups on it. The result serves only
    // the recorded figures; a connection that can't be made gives "none" and fails no test.
    QTcpServer server;
    QTcpSocket client;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return QStringLiteral("none");
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    if (!client.waitForConnected(30000) || !server.waitForNewConnection(30000))
        return QStringLiteral("none");
    // The accepted socket is a child of the server in Qt's ownership. Declared after it, the
    // pointer is destroyed first, which detaches the socket and avoids a double delete.
    std::unique_ptr<QTcpSocket> accepted(server.nextPendingConnection());
    const TcpFourTuple tuple{accepted->peerAddress(), accepted->peerPort(), accepted->localAddress(),
                             accepted->localPort()};
    // Netlink is tried first, so the /proc table is named only where netlink finds no owner.
    if (SocketOwner::peerOwnerFromNetlink(tuple))
        return QStringLiteral("sock_diag netlink");
    return SocketOwner::peerOwnerFromProcTable(tuple) ? QStringLiteral("/proc/net/tcp") : QStringLiteral("none");
}
}  // namespace

// Both cases run the bridge in the test process and use child processes as clients, since a
// connection's uid comes from the process that makes it. They skip when no other uid can be used.
class SameUserTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this once before the cases, so the higher limit is in force before any child is
    // started.
    void initTestCase()
    {
        QDir().mkpath(downloadsDir());
        raiseDescriptorLimit();
    }

    void otherUidMixedWithOurs()
    {
        constexpr int kRounds = 100;    // of each kind of request, from each uid
        constexpr int kDownloads = 20;  // real downloads posted from our uid
        const std::optional<uid_t> other = OtherUserClient::otherUid();
        if (!other)
            QSKIP("only root can make connections from another uid here");

        TestHttpServer files;
        QHash<QString, QByteArray> digests;
        // Length and content differ per file, from 30000 bytes for the first to 31900 for the
        // last, so a mix-up between two downloads shows in the digest.
        for (int i = 0; i < kDownloads; ++i) {
            TestRoute route;
            route.body = testBytes(30000 + 100 * i, quint32(500 + i));
            const QString name = QString("own-%1.bin").arg(i);
            files.setRoute("/" + name.toUtf8(), route);
            digests.insert(name, sha256OfBytes(route.body));
        }
        TestManager manager;
        DownloadServer bridge(0, &manager);
        bridge.start();
        QVERIFY(bridge.isListening());
        const quint16 port = bridge.serverPort();
        auto post = [&](const QString &path) {
            const QByteArray body = "{\"url\":\"" + files.url(path).toEncoded() + "\"}";
            return "POST /download HTTP/1.1\r\nHost: localhost:" + QByteArray::number(port) +
                   "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
                   "\r\n\r\n" + body;
        };
        // The expected answers come from the bridge's own BridgeResponse. The case therefore
        // checks which answer each request gets, not the wording of the answers.
        const QByteArray refused = BridgeResponse::withBody(403, BridgeResponse::kForbidden);
        const QByteArray notFound = BridgeResponse::withBody(404, BridgeResponse::kNotFound);
        const QByteArray invalid = BridgeResponse::withBody(400, BridgeResponse::kInvalid);
        const QByteArray preflight = "OPTIONS /download HTTP/1.1\r\n\r\n";
        const QByteArray wrongPath = "GET / HTTP/1.1\r\n\r\n";
        const QByteArray garbage = "\x01\x02 not http\r\n\r\n";

        QList<Exchange> theirs, ourMixed, ourDownloads;
        // The hundred rounds make 400 requests from the other uid and 300 mixed ones from ours.
        // With i % kDownloads the other uid names each of the 20 files five times, the same files
        // we download ourselves.
        for (int i = 0; i < kRounds; ++i) {
            // Requests that would earn us a preflight answer, a 404 or a 400 must all give the
            // other uid the 403, so the owner has to be judged before the request's content.
            theirs << Exchange{post(QString("/own-%1.bin").arg(i % kDownloads)), refused}
                   << Exchange{preflight, refused} << Exchange{wrongPath, refused} << Exchange{garbage, refused};
            ourMixed << Exchange{preflight, BridgeResponse::preflight()} << Exchange{wrongPath, notFound}
                     << Exchange{garbage, invalid};
        }
        for (int i = 0; i < kDownloads; ++i)
            ourDownloads << Exchange{post(QString("/own-%1.bin").arg(i)),
                                     BridgeResponse::withBody(200, BridgeResponse::kAccepted)};

        // Capture starts before the children, so that no refusal or request line of theirs is
        // missed. All three children are started before any result is collected, which makes their
        // requests overlap.
        LogCapture log;
        const QList<OtherUserClient::Result> results = OtherUserClient::collect({
            OtherUserClient::startChild(other, [&](int report) { return runExchanges(report, port, theirs); }),
            OtherUserClient::startChild(std::nullopt, [&](int report) { return runExchanges(report, port, ourMixed); }),
            OtherUserClient::startChild(std::nullopt,
                                        [&](int report) { return runExchanges(report, port, ourDownloads); }),
        });
        const int theirsRefused = exactAnswers(results[0]);
        const int oursMixedAnswered = exactAnswers(results[1]);
        const int oursDownloadsAccepted = exactAnswers(results[2]);
        QCOMPARE(theirsRefused, int(theirs.size()));
        QCOMPARE(oursMixedAnswered, int(ourMixed.size()));
        QCOMPARE(oursDownloadsAccepted, kDownloads);

        // The accepted answers do not prove that the manager lists the downloads already, so the
        // list is given time to reach 20.
        QTRY_COMPARE_WITH_TIMEOUT(manager.downloads().size(), qsizetype(kDownloads), 60000);
        int identical = 0;
        for (Download *download : manager.downloads()) {
            QVERIFY(waitUntilFinished(download, 120000));
            QVERIFY2(download->status() == DownloadStatus::completed,
                     qPrintable(download->errorMessage().value_or(QString())));
            // Digests are looked up by file name. A download saved under an unexpected name finds
            // an empty digest and fails here.
            QCOMPARE(sha256OfFile(download->destinationPath()), digests.value(download->filename()));
            ++identical;
        }
        const QStringList lines = log.lines();
        const auto refusalLines = lines.count(QStringLiteral("🚫 Download request refused: another user's connection"));
        QCOMPARE(refusalLines, theirs.size());
        // Exactly 20 request lines, although the other uid posted 100 valid download requests:
        // none of those got as far as being logged as a download request.
        QCOMPARE(lines.filter(QRegularExpression("^📥 Download request: ")).size(), kDownloads);

        ReliabilityFigures::record(
            "same user",
            QString("%1 requests from another uid mixed with %2 of ours").arg(theirs.size()).arg(ourMixed.size() + kDownloads),
            QString("%1/%2 of theirs refused with 403 and one refusal line each; %3/%4 of ours answered as before, "
                    "%5/%6 downloads completed byte-identical; owner found by %7")
                .arg(theirsRefused).arg(theirs.size()).arg(oursMixedAnswered + oursDownloadsAccepted)
                .arg(ourMixed.size() + kDownloads).arg(identical).arg(kDownloads).arg(wayOfLookup()));
    }

    void otherUidCrowdDelaysNoneOfOurs_data()
    {
        QTest::addColumn<bool>("slow");
        QTest::newRow("silent connections") << false;
        QTest::newRow("connections sending a byte now and then") << true;
    }
    // A thousand connections of another uid stay open (on their side) for the whole case, and
    // the bridge's request deadline is far beyond it: our requests are answered while all of
    // them are held, so none of ours waited for one of theirs to time out.
    void otherUidCrowdDelaysNoneOfOurs()
    {
        QFETCH(bool, slow);
        const Pace pace = slow ? Pace::slow : Pace::silent;
        constexpr int kCrowd = 1000;
        const std::optional<uid_t> other = OtherUserClient::otherUid();
        if (!other)
            QSKIP("only root can make connections from another uid here");
        // The case runs once per data row and both download ours.bin, so the folder is emptied to
        // keep the first row's file out of the second.
        QDir(downloadsDir()).removeRecursively();
        QDir().mkpath(downloadsDir());

        TestHttpServer files;
        TestRoute route;
        route.body = testBytes(400000, 77);
        files.setRoute("/ours.bin", route);
        TestManager manager;
        DownloadServer bridge(0, &manager);
        bridge.setRequestDeadline(600000);
        bridge.start();
        QVERIFY(bridge.isListening());
        const quint16 port = bridge.serverPort();
        const QByteArray refused = BridgeResponse::withBody(403, BridgeResponse::kForbidden);

        // The ready pipe carries the connected count from child to parent; the hold pipe tells the
        // child to finish by being closed. Each process closes the ends it does not use: a child
        // keeping its copy of hold[1] would never see the pipe close.
        int ready[2], hold[2];
        QVERIFY(::pipe2(ready, O_CLOEXEC) == 0);
        QVERIFY(::pipe2(hold, O_CLOEXEC) == 0);
        Crowd crowd(kCrowd, refused);
        LogCapture log;
        const OtherUserClient::Child child = OtherUserClient::startChild(other, [&](int report) {
            ::close(ready[0]);
            ::close(hold[1]);
            return holdCrowd(report, ready[1], hold[0], port, pace, crowd);
        });
        ::close(ready[1]);
        ::close(hold[0]);
        // A failed check returns from the test at once. This guard then closes the hold pipe, so
        // the child leaves its loop instead of waiting for good. It refers to hold[1] itself and
        // so sees the -1 set after the normal close.
        struct Release {
            int &fd;
            ~Release() { if (fd >= 0) ::close(fd); }
        } release{hold[1]};
        QVERIFY(child.pid > 0);

        int connected = -1;
        // Polling without blocking keeps this thread's event loop running while the crowd
        // connects. If the child dies early, the closed pipe also ends the wait, and the read
        // below returns 0 and fails its comparison.
        QVERIFY(QTest::qWaitFor([&] {
            pollfd entry{ready[0], POLLIN, 0};
            return ::poll(&entry, 1, 0) > 0;
        }, 120000));
        QCOMPARE(::read(ready[0], &connected, sizeof connected), ssize_t(sizeof connected));
        ::close(ready[0]);
        QCOMPARE(connected, kCrowd);

        // Ours, from our uid, while every one of theirs is held open by its side.
        const QByteArray body = "{\"url\":\"" + files.url("/ours.bin").toEncoded() + "\"}";
        const QByteArray post = "POST /download HTTP/1.1\r\nHost: localhost:" + QByteArray::number(port) +
                                "\r\nContent-Type: application/json\r\nContent-Length: " +
                                QByteArray::number(body.size()) + "\r\n\r\n" + body;
        const OtherUserClient::Result preflight = OtherUserClient::exchange(
            QHostAddress(QHostAddress::LocalHost), port, "OPTIONS /download HTTP/1.1\r\n\r\n", std::nullopt);
        const OtherUserClient::Result accepted =
            OtherUserClient::exchange(QHostAddress(QHostAddress::LocalHost), port, post, std::nullopt);
        int status = 0;
        // With WNOHANG, 0 means the child is still running. It leaves its loop only on release or
        // on an error, so both of our exchanges finished while the crowd was held.
        QCOMPARE(::waitpid(child.pid, &status, WNOHANG), pid_t(0));  // their side still holds them all
        QVERIFY(preflight.ran);
        QCOMPARE(preflight.answer, BridgeResponse::preflight());
        QVERIFY(accepted.ran);
        QCOMPARE(accepted.answer, BridgeResponse::withBody(200, BridgeResponse::kAccepted));

        QTRY_COMPARE_WITH_TIMEOUT(manager.downloads().size(), qsizetype(1), 60000);
        Download *download = manager.downloads().first();
        QVERIFY(waitUntilFinished(download, 120000));
        QCOMPARE(download->status(), DownloadStatus::completed);
        QCOMPARE(sha256OfFile(download->destinationPath()), sha256OfBytes(route.body));

        ::close(hold[1]);
        // The hold pipe is closed before collecting, since the child reports only after its
        // release. The -1 keeps the guard from closing the number again, which another descriptor
        // may have taken by then.
        hold[1] = -1;
        const OtherUserClient::Result crowdResult = OtherUserClient::collect({child}).first();
        QVERIFY(crowdResult.ran);
        CrowdReport report;
        QCOMPARE(crowdResult.answer.size(), qsizetype(sizeof report));
        std::memcpy(&report, crowdResult.answer.constData(), sizeof report);
        QCOMPARE(report.connected, kCrowd);
        // The child marks a connection as ended only on seeing its end or an error before the
        // release, so this shows that the bridge closed all thousand by itself.
        QCOMPARE(report.closedByBridge, kCrowd);
        QCOMPARE(report.otherBytes, 0);
        // Without a byte from them, every one of theirs reads the whole 403 before the end.
        if (pace == Pace::silent)
            QCOMPARE(report.answeredExactly, kCrowd);
        // One line for each crowd connection and none more: our own two requests add no refusal,
        // and the slow pace's trickled bytes do not cause repeated ones.
        QCOMPARE(log.lines().count(QStringLiteral("🚫 Download request refused: another user's connection")),
                 qsizetype(kCrowd));

        ReliabilityFigures::record(
            "same user",
            QString("%1 %2 connections from another uid held open").arg(kCrowd)
                .arg(pace == Pace::silent ? "silent" : "slow"),
            QString("our preflight and download answered while all were held; %1/%2 of theirs closed by the "
                    "bridge, %3 with the whole 403 read; the download completed byte-identical")
                .arg(report.closedByBridge).arg(kCrowd).arg(report.answeredExactly));
    }
};

KESTRIFY_TEST_GUILESS_MAIN(SameUserTest)
#include "tst_same_user.moc"
