// The bridge with requests from another uid mixed into our own: each of theirs is refused with the
// 403 and one refusal line while ours keep their usual answers and their downloads complete.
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

#include <cstring>
#include <memory>
#include <poll.h>
#include <unistd.h>

namespace {
struct Exchange {
    QByteArray request;
    QByteArray answer;  // what the bridge must send back
};

// In a child: each exchange on a connection of its own, one after another; reports how many got
// exactly their answer.
int runExchanges(int report, quint16 port, const QList<Exchange> &exchanges)
{
    int exact = 0;
    char received[4096];
    for (const Exchange &exchange : exchanges) {
        const int fd = OtherUserClient::connectTo(QHostAddress(QHostAddress::LocalHost), port);
        if (fd < 0)
            return 1;
        size_t size = 0;
        if (OtherUserClient::writeAll(fd, exchange.request.constData(), size_t(exchange.request.size()))) {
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

int exactAnswers(const OtherUserClient::Result &result)
{
    int exact = -1;
    if (result.ran && result.answer.size() == qsizetype(sizeof exact))
        std::memcpy(&exact, result.answer.constData(), sizeof exact);
    return exact;
}

// Which way of finding a peer's owner this machine offers.
QString wayOfLookup()
{
    QTcpServer server;
    QTcpSocket client;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return QStringLiteral("none");
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    if (!client.waitForConnected(30000) || !server.waitForNewConnection(30000))
        return QStringLiteral("none");
    std::unique_ptr<QTcpSocket> accepted(server.nextPendingConnection());
    const TcpFourTuple tuple{accepted->peerAddress(), accepted->peerPort(), accepted->localAddress(),
                             accepted->localPort()};
    if (SocketOwner::peerOwnerFromNetlink(tuple))
        return QStringLiteral("sock_diag netlink");
    return SocketOwner::peerOwnerFromProcTable(tuple) ? QStringLiteral("/proc/net/tcp") : QStringLiteral("none");
}
}  // namespace

class SameUserTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QDir().mkpath(downloadsDir());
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
        const QByteArray refused = BridgeResponse::withBody(403, BridgeResponse::kForbidden);
        const QByteArray notFound = BridgeResponse::withBody(404, BridgeResponse::kNotFound);
        const QByteArray invalid = BridgeResponse::withBody(400, BridgeResponse::kInvalid);
        const QByteArray preflight = "OPTIONS /download HTTP/1.1\r\n\r\n";
        const QByteArray wrongPath = "GET / HTTP/1.1\r\n\r\n";
        const QByteArray garbage = "\x01\x02 not http\r\n\r\n";

        QList<Exchange> theirs, ourMixed, ourDownloads;
        for (int i = 0; i < kRounds; ++i) {
            theirs << Exchange{post(QString("/own-%1.bin").arg(i % kDownloads)), refused}
                   << Exchange{preflight, refused} << Exchange{wrongPath, refused} << Exchange{garbage, refused};
            ourMixed << Exchange{preflight, BridgeResponse::preflight()} << Exchange{wrongPath, notFound}
                     << Exchange{garbage, invalid};
        }
        for (int i = 0; i < kDownloads; ++i)
            ourDownloads << Exchange{post(QString("/own-%1.bin").arg(i)),
                                     BridgeResponse::withBody(200, BridgeResponse::kAccepted)};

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

        QTRY_COMPARE_WITH_TIMEOUT(manager.downloads().size(), qsizetype(kDownloads), 60000);
        int identical = 0;
        for (Download *download : manager.downloads()) {
            QVERIFY(waitUntilFinished(download, 120000));
            QVERIFY2(download->status() == DownloadStatus::completed,
                     qPrintable(download->errorMessage().value_or(QString())));
            QCOMPARE(sha256OfFile(download->destinationPath()), digests.value(download->filename()));
            ++identical;
        }
        const QStringList lines = log.lines();
        const auto refusalLines = lines.count(QStringLiteral("🚫 Download request refused: another user's connection"));
        QCOMPARE(refusalLines, theirs.size());
        QCOMPARE(lines.filter(QRegularExpression("^📥 Download request: ")).size(), kDownloads);

        ReliabilityFigures::record(
            "same user",
            QString("%1 requests from another uid mixed with %2 of ours").arg(theirs.size()).arg(ourMixed.size() + kDownloads),
            QString("%1/%2 of theirs refused with 403 and one refusal line each; %3/%4 of ours answered as before, "
                    "%5/%6 downloads completed byte-identical; owner found by %7")
                .arg(theirsRefused).arg(theirs.size()).arg(oursMixedAnswered + oursDownloadsAccepted)
                .arg(ourMixed.size() + kDownloads).arg(identical).arg(kDownloads).arg(wayOfLookup()));
    }
};

KESTRIFY_TEST_GUILESS_MAIN(SameUserTest)
#include "tst_same_user.moc"
