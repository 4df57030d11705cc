// The peer's socket is the one whose local end is the peer's address and port and whose remote end is
// ours. An exact inet_diag lookup asks the kernel for just that socket; the text table is the fallback
// for kernels without the diag modules.
#include "SocketOwner.h"

#include "ProcNetTcpLine.h"

#include <QFile>
#include <QStringList>
#include <QtEndian>
#include <cerrno>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Our end is the peer's remote end; an IPv4-mapped IPv6 address counts as the IPv4 one.
QHostAddress plain(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

bool isIPv4(const QHostAddress &address) { return address.protocol() == QAbstractSocket::IPv4Protocol; }

void fillAddress(__be32 out[4], const QHostAddress &address)
{
    if (isIPv4(address)) {
        out[0] = qToBigEndian(address.toIPv4Address());
        return;
    }
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    std::memcpy(out, bytes.c, 16);
}

// A socket a process still holds: a live state and an inode (0 once the process has closed it).
bool isHeld(int state, quint64 inode) { return inode != 0 && state != TCP_LISTEN && state != TCP_TIME_WAIT; }

// The same address as the kernel may hold it for a dual-stack socket: IPv4 as ::ffff:a.b.c.d.
bool sameEnd(const __be32 found[4], const __be32 wanted[4], bool ipv4)
{
    if (std::memcmp(found, wanted, 16) == 0)
        return true;
    return ipv4 && found[0] == 0 && found[1] == 0 && found[2] == qToBigEndian(quint32(0xffff)) && found[3] == wanted[0];
}

enum class Lookup { Unavailable, NoSocket, Found };

class NetlinkSocket {
public:
    NetlinkSocket() : m_fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
    ~NetlinkSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    NetlinkSocket(const NetlinkSocket &) = delete;
    NetlinkSocket &operator=(const NetlinkSocket &) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

Lookup askNetlink(const TcpFourTuple &connection, uid_t &owner)
{
    const QHostAddress peer = plain(connection.peerAddress);
    const QHostAddress local = plain(connection.localAddress);
    if (peer.protocol() != local.protocol())
        return Lookup::NoSocket;

    NetlinkSocket socket;
    if (socket.fd() < 0)
        return Lookup::Unavailable;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof(query);
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.header.nlmsg_seq = 1;
    query.request.sdiag_family = isIPv4(peer) ? AF_INET : AF_INET6;
    query.request.sdiag_protocol = IPPROTO_TCP;
    query.request.idiag_states = ~0u;
    query.request.id.idiag_sport = qToBigEndian(connection.peerPort);
    query.request.id.idiag_dport = qToBigEndian(connection.localPort);
    fillAddress(query.request.id.idiag_src, peer);
    fillAddress(query.request.id.idiag_dst, local);
    query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket.fd(), &query, sizeof(query), 0, reinterpret_cast<sockaddr *>(&kernel), sizeof(kernel)) !=
        ssize_t(sizeof(query)))
        return Lookup::Unavailable;

    // The kernel answers within sendto, so the reply is already queued: never wait for it.
    alignas(nlmsghdr) char reply[8192];
    const ssize_t size = ::recv(socket.fd(), reply, sizeof(reply), MSG_DONTWAIT);
    if (size <= 0)
        return Lookup::Unavailable;
    ssize_t left = size;
    for (auto *message = reinterpret_cast<nlmsghdr *>(reply); NLMSG_OK(message, left);
         message = NLMSG_NEXT(message, left)) {
        if (message->nlmsg_type == NLMSG_ERROR && message->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
            const int error = -static_cast<const nlmsgerr *>(NLMSG_DATA(message))->error;
            return error == ENOENT ? Lookup::NoSocket : Lookup::Unavailable;  // e.g. no diag module
        }
        if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY || message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            return Lookup::Unavailable;
        const auto *found = static_cast<const inet_diag_msg *>(NLMSG_DATA(message));
        // The kernel's lookup can fall back to a listener; only the exact connection counts.
        const bool ipv4 = isIPv4(peer);
        if (found->id.idiag_sport != query.request.id.idiag_sport ||
            found->id.idiag_dport != query.request.id.idiag_dport ||
            !sameEnd(found->id.idiag_src, query.request.id.idiag_src, ipv4) ||
            !sameEnd(found->id.idiag_dst, query.request.id.idiag_dst, ipv4) ||
            !isHeld(found->idiag_state, found->idiag_inode))
            return Lookup::NoSocket;
        owner = uid_t(found->idiag_uid);
        return Lookup::Found;
    }
    return Lookup::Unavailable;
}

}  // namespace

std::optional<uid_t> SocketOwner::peerOwnerFromNetlink(const TcpFourTuple &connection)
{
    uid_t owner = 0;
    return askNetlink(connection, owner) == Lookup::Found ? std::optional<uid_t>(owner) : std::nullopt;
}

std::optional<uid_t> SocketOwner::peerOwnerFromProcTable(const TcpFourTuple &connection)
{
    const QHostAddress peer = plain(connection.peerAddress);
    const QHostAddress local = plain(connection.localAddress);
    if (peer.protocol() != local.protocol())
        return std::nullopt;
    // An IPv4 peer may hold a dual-stack socket, listed in tcp6 with mapped addresses.
    const QStringList tables = isIPv4(peer) ? QStringList{QStringLiteral("/proc/net/tcp"), QStringLiteral("/proc/net/tcp6")}
                                            : QStringList{QStringLiteral("/proc/net/tcp6")};
    for (const QString &path : tables) {
        QFile table(path);
        if (!table.open(QIODevice::ReadOnly))
            continue;
        // The file reports no size, so atEnd() cannot be trusted: read lines until none comes.
        for (QByteArray text = table.readLine(); !text.isEmpty(); text = table.readLine()) {
            const std::optional<ProcNetTcpLine> line = parseProcNetTcpLine(text);
            if (line && line->localPort == connection.peerPort && line->remotePort == connection.localPort &&
                plain(line->localAddress) == peer && plain(line->remoteAddress) == local)
                return isHeld(line->state, line->inode) ? std::optional<uid_t>(line->uid) : std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<uid_t> SocketOwner::peerOwner(const TcpFourTuple &connection)
{
    uid_t owner = 0;
    switch (askNetlink(connection, owner)) {
    case Lookup::Found:
        return owner;
    case Lookup::NoSocket:
        return std::nullopt;
    case Lookup::Unavailable:
        break;
    }
    return peerOwnerFromProcTable(connection);
}
