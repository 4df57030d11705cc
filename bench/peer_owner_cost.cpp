// What the bridge's same-user check costs per connection: the peer-owner lookup by netlink, by the
// /proc text table and as the bridge calls it, with many other loopback connections open.
//   kestrify-peer-owner-cost [OPEN_CONNECTIONS] [LOOKUPS]   (default 1000 and 20000)
#include "bridge/SocketOwner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {
double microsecondsPerLookup(std::optional<uid_t> (*lookup)(const TcpFourTuple &), const TcpFourTuple &tuple,
                             int count, bool &allOurs)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i)
        allOurs = lookup(tuple) == std::optional<uid_t>(::geteuid()) && allOurs;
    return double(timer.nsecsElapsed()) / 1000.0 / count;
}
}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int open = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int lookups = argc > 2 ? std::atoi(argv[2]) : 20000;
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);

    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 1;
    // Other connections in the kernel's table, as a busy machine has; each has two ends.
    std::vector<std::unique_ptr<QTcpSocket>> clients, accepted;
    for (int i = 0; i < open + 1; ++i) {
        clients.push_back(std::make_unique<QTcpSocket>());
        clients.back()->connectToHost(QHostAddress::LocalHost, server.serverPort());
        if (!clients.back()->waitForConnected(30000) || !server.waitForNewConnection(30000))
            return 1;
        accepted.emplace_back(server.nextPendingConnection());
    }
    const QTcpSocket &measured = *accepted.back();
    const TcpFourTuple tuple{measured.peerAddress(), measured.peerPort(), measured.localAddress(),
                             measured.localPort()};

    bool allOurs = true;
    const double netlink = microsecondsPerLookup(SocketOwner::peerOwnerFromNetlink, tuple, lookups, allOurs);
    const double table = microsecondsPerLookup(SocketOwner::peerOwnerFromProcTable, tuple,
                                               std::max(1, lookups / 20), allOurs);
    const double bridge = microsecondsPerLookup(SocketOwner::peerOwner, tuple, lookups, allOurs);
    std::printf("open loopback connections: %d (%d table entries)\n", open + 1, 2 * (open + 1) + 1);
    std::printf("netlink lookup:    %8.1f us\n", netlink);
    std::printf("/proc table:       %8.1f us\n", table);
    std::printf("bridge's lookup:   %8.1f us\n", bridge);
    std::printf("every lookup found our uid: %s\n", allOurs ? "yes" : "NO");
    return allOurs ? 0 : 1;
}
