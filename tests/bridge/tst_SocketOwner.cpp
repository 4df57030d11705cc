// Finding who owns the other end of a loopback connection: lines of the kernel's text table, and
// live lookups (netlink and the text table) for connections of our own user and of another one.
#include "bridge/ProcNetTcpLine.h"
#include "bridge/SocketOwner.h"

#include "OtherUserClient.h"
#include "TestEnvironment.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QScopeGuard>
#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Makes the struct a metatype, so that rows of parsesTableLines can carry it as a column and
// QFETCH can take it out again.
Q_DECLARE_METATYPE(ProcNetTcpLine)

namespace {
using Lookup = std::optional<uid_t> (*)(const TcpFourTuple &);

// One lookup under test with the name shown in row titles. Rows store an index into kWays instead
// of the function pointer, so a plain int column is enough.
struct Way {
    const char *name;
    Lookup lookup;
};
const Way kWays[] = {{"netlink", SocketOwner::peerOwnerFromNetlink},
                     {"proc table", SocketOwner::peerOwnerFromProcTable},
                     {"either", SocketOwner::peerOwner}};

// Builds the expected result of a row. Ports are given as plain numbers, not in network byte
// order: 0xA21D stands for port 41501.
ProcNetTcpLine entry(const char *local, quint16 localPort, const char *remote, quint16 remotePort, int state,
                     uid_t uid, quint64 inode)
{
    return {QHostAddress(QString::fromLatin1(local)), localPort, QHostAddress(QString::fromLatin1(remote)),
            remotePort, state, uid, inode};
}

// Tries a real bind to ::1, with port 0 so that the kernel picks a free one. The probe stops
// listening when it goes out of scope. On false the IPv6 rows are left out, so a machine without
// ::1 does not fail.
bool hasIPv6Loopback()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHostIPv6, 0);
}
}  // namespace

// The parser tests work on fixed strings; the lookup tests make real loopback connections inside
// this process and query the kernel about them. Each lookup test builds its tuple with the wanted
// end first, so the peer of an accepted socket goes before the socket's own address. Qt Test calls
// the slot ending in _data before the slot it belongs to, which then runs once per row.
class SocketOwnerTest : public QObject {
    Q_OBJECT

private slots:
    void parsesTableLines_data();
    void parsesTableLines();
    void rejectsOtherLines_data();
    void rejectsOtherLines();

    void ourConnection_data();
    void ourConnection();
    void otherUsersConnection_data();
    void otherUsersConnection();
    void noSuchConnection_data();
    void noSuchConnection();
    void closedByThePeer_data();
    void closedByThePeer();
    void dualStackPeer_data();
    void dualStackPeer();
};

void SocketOwnerTest::parsesTableLines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<ProcNetTcpLine>("expected");
    // Lines as a little-endian kernel prints them.
    if (QSysInfo::ByteOrder != QSysInfo::LittleEndian)
        QSKIP("the rows are written for a little-endian machine");

    // The address is one 32-bit word printed in host order, so 0100007F reads backwards by bytes
    // as 7F.00.00.01, or 127.0.0.1. The port is already a number and is not swapped: A21D is
    // 41501. The state is hexadecimal too, 0A giving 10, while uid and inode are decimal.
    QTest::newRow("listening on the IPv4 loopback")
        << QByteArray("   0: 0100007F:A21D 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
                      "216994 1 000000000bbeda42 100 0 0 10 0                    \n")
        << entry("127.0.0.1", 0xA21D, "0.0.0.0", 0, 10, 0, 216994);
    // Both ends differ in address and port, so swapping local and remote would show. C350 is 50000
    // and 1F90 is 8080. The 0 between 65534 and 4242 is another field, which must not be taken for
    // the inode.
    QTest::newRow("established, another user")
        << QByteArray("  12: 0100007F:C350 0200007F:1F90 01 00000000:00000000 00:00000000 00000000 65534        0 "
                      "4242 1 0000000000000000 20 4 30 10 -1")
        << entry("127.0.0.1", 50000, "127.0.0.2", 8080, 1, 65534, 4242);
    // The uid is still listed as 1000 although the inode is 0, so a uid in the table does not
    // prove that a process holds the socket.
    QTest::newRow("orphaned, no inode")
        << QByteArray("   3: 0100007F:D431 0100007F:2000 05 00000000:00000000 00:00000000 00000000  1000        0 0 3 "
                      "0000000000000000")
        << entry("127.0.0.1", 0xD431, "127.0.0.1", 0x2000, 5, 1000, 0);
    // An IPv6 address is four such words, each swapped on its own: the last one, 01000000, becomes
    // 00000001, which gives ::1. Reversing all sixteen bytes at once would give a wrong address.
    QTest::newRow("IPv6 loopback")
        << QByteArray("   0: 00000000000000000000000001000000:B279 00000000000000000000000001000000:DCC4 06 "
                      "00000000:00000000 03:00000BD1 00000000     0        0 0 3 00000000009a7135")
        << entry("::1", 0xB279, "::1", 0xDCC4, 6, 0, 0);
    // The third word FFFF0000 becomes 0000FFFF and the fourth 7F000001. The parser keeps the
    // mapped form; QHostAddress does not count it equal to plain 127.0.0.1.
    QTest::newRow("IPv4-mapped in the IPv6 table")
        << QByteArray("   1: 0000000000000000FFFF00000100007F:1F90 0000000000000000FFFF00000100007F:E001 01 "
                      "00000000:00000000 00:00000000 00000000  1000        0 777 1 0000000000000000")
        << entry("::ffff:127.0.0.1", 8080, "::ffff:127.0.0.1", 0xE001, 1, 1000, 777);
}

void SocketOwnerTest::parsesTableLines()
{
    QFETCH(QByteArray, line);
    QFETCH(ProcNetTcpLine, expected);
    const std::optional<ProcNetTcpLine> parsed = parseProcNetTcpLine(line);
    // QVERIFY returns from the test when the optional is empty, so the lines below never
    // dereference nothing.
    QVERIFY(parsed);
    QCOMPARE(parsed->localAddress, expected.localAddress);
    QCOMPARE(parsed->localPort, expected.localPort);
    QCOMPARE(parsed->remoteAddress, expected.remoteAddress);
    QCOMPARE(parsed->remotePort, expected.remotePort);
    QCOMPARE(parsed->state, expected.state);
    QCOMPARE(parsed->uid, expected.uid);
    QCOMPARE(parsed->inode, expected.inode);
}

void SocketOwnerTest::rejectsOtherLines_data()
{
    QTest::addColumn<QByteArray>("line");
    // The first line of the table itself, which a reader going through the file meets before the
    // entries.
    QTest::newRow("heading") << QByteArray("  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   "
                                           "uid  timeout inode");
    QTest::newRow("empty") << QByteArray();
    // Ends before the uid, although every field it does have is well formed.
    QTest::newRow("cut short") << QByteArray("   0: 0100007F:A21D 00000000:0000 0A 00000000:00000000");
    QTest::newRow("address not hexadecimal")
        << QByteArray("   0: 0100G07F:A21D 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0 0 1 1");
    // Seven digits instead of eight, all of them hexadecimal, so only the length gives it away.
    QTest::newRow("address of odd length")
        << QByteArray("   0: 100007F:A21D 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0 0 1 1");
    QTest::newRow("port missing")
        << QByteArray("   0: 0100007F 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0 0 1 1");
    // Each address is valid alone, with 8 and 32 digits; only together are they wrong.
    QTest::newRow("mixed address families")
        << QByteArray("   0: 0100007F:A21D 00000000000000000000000001000000:0000 0A 00000000:00000000 00:00000000 "
                      "00000000 0 0 1 1");
    QTest::newRow("uid not a number")
        << QByteArray("   0: 0100007F:A21D 00000000:0000 0A 00000000:00000000 00:00000000 00000000 root 0 1 1");
    // The trailing x keeps eleven fields, as in the row above, so a count of the fields alone
    // would not reject this line.
    QTest::newRow("no slot number")
        << QByteArray("0100007F:A21D 00000000:0000 0A 00000000:00000000 00:00000000 00000000 0 0 1 1 x");
}

void SocketOwnerTest::rejectsOtherLines()
{
    QFETCH(QByteArray, line);
    QVERIFY(!parseProcNetTcpLine(line));
}

namespace {
// Every way of looking up, on the IPv4 and the IPv6 loopback.
void addWaysAndLoopbacks()
{
    QTest::addColumn<QHostAddress>("loopback");
    QTest::addColumn<int>("way");
    const bool ipv6 = hasIPv6Loopback();
    // Gives three rows, or six where ::1 exists. The stored index must stay valid for kWays, which
    // the tests use without a check.
    for (int way = 0; way < int(std::size(kWays)); ++way) {
        QTest::addRow("%s, IPv4", kWays[way].name) << QHostAddress(QHostAddress::LocalHost) << way;
        if (ipv6)
            QTest::addRow("%s, IPv6", kWays[way].name) << QHostAddress(QHostAddress::LocalHostIPv6) << way;
    }
}
}  // namespace

void SocketOwnerTest::ourConnection_data() { addWaysAndLoopbacks(); }

void SocketOwnerTest::ourConnection()
{
    QFETCH(QHostAddress, loopback);
    QFETCH(int, way);
    QTcpServer server;
    QVERIFY(server.listen(loopback, 0));
    QTcpSocket client;
    client.connectToHost(loopback, server.serverPort());
    QVERIFY(client.waitForConnected(30000));
    // No event loop runs here, so the server has to be told to wait. Without it
    // nextPendingConnection would have nothing to return and the next lines would use a null
    // pointer.
    QVERIFY(server.waitForNewConnection(30000));
    // The server is the parent of this socket. Declared after the server, it is destroyed first
    // and leaves the parent's child list; the other order would delete it twice.
    std::unique_ptr<QTcpSocket> accepted(server.nextPendingConnection());
    const TcpFourTuple tuple{accepted->peerAddress(), accepted->peerPort(), accepted->localAddress(),
                             accepted->localPort()};
    // Both ends belong to this process, and a new socket belongs to the effective uid of the
    // process that makes it, hence geteuid and not getuid.
    QCOMPARE(kWays[way].lookup(tuple), std::optional<uid_t>(::geteuid()));
}

void SocketOwnerTest::otherUsersConnection_data() { addWaysAndLoopbacks(); }

void SocketOwnerTest::otherUsersConnection()
{
    QFETCH(QHostAddress, loopback);
    QFETCH(int, way);
    const std::optional<uid_t> other = OtherUserClient::otherUid();
    if (!other)
        QSKIP("only root can make a connection from another uid here");
    QTcpServer server;
    QVERIFY(server.listen(loopback, 0));
    OtherUserClient::HeldConnection held(loopback, server.serverPort(), other);
    // Port 0 counts as a failed connection, and checking it first avoids a wait of 30 seconds for
    // a client that never comes.
    QVERIFY(held.localPort() != 0);
    QVERIFY(server.waitForNewConnection(30000));
    std::unique_ptr<QTcpSocket> accepted(server.nextPendingConnection());
    // Makes sure that the accepted connection is the one made above and not that of some other
    // local program.
    QCOMPARE(accepted->peerPort(), held.localPort());
    const TcpFourTuple tuple{accepted->peerAddress(), accepted->peerPort(), accepted->localAddress(),
                             accepted->localPort()};
    QCOMPARE(kWays[way].lookup(tuple), other);
    // Our own end of the same connection is ours.
    const TcpFourTuple reversed{accepted->localAddress(), accepted->localPort(), accepted->peerAddress(),
                                accepted->peerPort()};
    QCOMPARE(kWays[way].lookup(reversed), std::optional<uid_t>(::geteuid()));
}

void SocketOwnerTest::noSuchConnection_data() { addWaysAndLoopbacks(); }

// A port nobody connected from, next to a listener: the lookup must not answer with the listener's owner.
void SocketOwnerTest::noSuchConnection()
{
    QFETCH(QHostAddress, loopback);
    QFETCH(int, way);
    QTcpServer server;
    QVERIFY(server.listen(loopback, 0));
    // Holding this port with a listener keeps other programs from taking it during the test. It
    // also sets a trap: a match on the local address and port alone would find this listener and
    // answer with our uid.
    QTcpServer other;
    QVERIFY(other.listen(loopback, 0));
    const TcpFourTuple tuple{loopback, other.serverPort(), loopback, server.serverPort()};
    QCOMPARE(kWays[way].lookup(tuple), std::nullopt);
}

void SocketOwnerTest::closedByThePeer_data() { addWaysAndLoopbacks(); }

// Once the peer has closed its socket no process holds it, even while the kernel still lists it.
void SocketOwnerTest::closedByThePeer()
{
    QFETCH(QHostAddress, loopback);
    QFETCH(int, way);
    QTcpServer server;
    QVERIFY(server.listen(loopback, 0));
    QTcpSocket client;
    client.connectToHost(loopback, server.serverPort());
    QVERIFY(client.waitForConnected(30000));
    QVERIFY(server.waitForNewConnection(30000));
    std::unique_ptr<QTcpSocket> accepted(server.nextPendingConnection());
    // Taken while the connection is up, because the addresses are needed after the client has
    // gone.
    const TcpFourTuple tuple{accepted->peerAddress(), accepted->peerPort(), accepted->localAddress(),
                             accepted->localPort()};
    // The accepted end stays open, so the client's end is only half closed and can remain in the
    // kernel's list without an owner, like the "orphaned, no inode" row.
    client.disconnectFromHost();
    client.close();
    // If the client were still closing, its descriptor would be open and the lookup could rightly
    // find an owner.
    QCOMPARE(client.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(kWays[way].lookup(tuple), std::nullopt);
}

void SocketOwnerTest::dualStackPeer_data()
{
    // No loopback column: the addresses are fixed by the mapped form, so there is one row for each
    // way.
    QTest::addColumn<int>("way");
    for (int way = 0; way < int(std::size(kWays)); ++way)
        QTest::addRow("%s", kWays[way].name) << way;
}

// An IPv6 socket reaching the IPv4 loopback through a mapped address (::ffff:127.0.0.1).
void SocketOwnerTest::dualStackPeer()
{
    QFETCH(int, way);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        QSKIP("no IPv6 sockets here");
    // Set only after the descriptor is known to be valid. It also closes it when a QVERIFY or
    // QSKIP below returns early.
    const auto closer = qScopeGuard([fd] { ::close(fd); });
    sockaddr_in6 target{};
    target.sin6_family = AF_INET6;
    target.sin6_port = htons(server.serverPort());
    QVERIFY(::inet_pton(AF_INET6, "::ffff:127.0.0.1", &target.sin6_addr) == 1);
    // A blocking connect finishes here although nothing has been accepted yet, since the kernel
    // completes the handshake for a listening socket by itself.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&target), sizeof target) != 0)
        QSKIP("IPv6 sockets cannot reach IPv4 addresses here");
    QVERIFY(server.waitForNewConnection(30000));
    std::unique_ptr<QTcpSocket> accepted(server.nextPendingConnection());
    const TcpFourTuple tuple{accepted->peerAddress(), accepted->peerPort(), accepted->localAddress(),
                             accepted->localPort()};
    QCOMPARE(kWays[way].lookup(tuple), std::optional<uid_t>(::geteuid()));
}

KESTRIFY_TEST_GUILESS_MAIN(SocketOwnerTest)
#include "tst_SocketOwner.moc"
