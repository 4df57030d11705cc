// Who owns the other end of a loopback TCP connection: the uid of the process that holds the peer's
// socket, found in the kernel's socket table by the connection's four addresses and ports.
#pragma once

#include <QHostAddress>
#include <optional>
#include <sys/types.h>

struct TcpFourTuple {
    QHostAddress peerAddress;
    quint16 peerPort = 0;
    QHostAddress localAddress;
    quint16 localPort = 0;
};

namespace SocketOwner {
// The peer socket's owner by a sock_diag netlink query, else from /proc/net/tcp or tcp6. Nothing
// when no process holds that socket (it is gone, or closed and orphaned) or the table cannot be read.
std::optional<uid_t> peerOwner(const TcpFourTuple &connection);

// The two ways on their own.
std::optional<uid_t> peerOwnerFromNetlink(const TcpFourTuple &connection);
std::optional<uid_t> peerOwnerFromProcTable(const TcpFourTuple &connection);
}  // namespace SocketOwner
