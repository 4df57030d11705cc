// Loopback TCP clients run in a forked child, as our own user or, when we may switch users (root),
// as nobody's: the kernel then owns the child's socket under that other uid.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <functional>
#include <optional>
#include <sys/types.h>

namespace OtherUserClient {
// The uid a child can switch to (nobody's), or nothing where this process may not switch users.
std::optional<uid_t> otherUid();

struct Result {
    bool ran = false;     // the child's work returned 0
    QByteArray answer;    // its report: for exchange, everything the server sent until it closed
};

// A child started by startChild, whose report collect reads.
struct Child {
    pid_t pid = -1;
    int reportFd = -1;
};
// Starts `work` in a forked child (switched to `asUid` when given); what it writes to the descriptor
// it is given is its report, and it ran when it returned 0. `work` may use only system calls (such
// as connectTo and writeAll below): the parent has other threads.
Child startChild(std::optional<uid_t> asUid, const std::function<int(int reportFd)> &work);
// Waits for every child, turning the caller's event loop meanwhile, and gives their results in order.
QList<Result> collect(const QList<Child> &children);

// startChild and collect for one child.
Result runInChild(std::optional<uid_t> asUid, const std::function<int(int reportFd)> &work);
// A connected blocking socket, or -1.
int connectTo(const QHostAddress &address, quint16 port);
bool writeAll(int fd, const char *data, size_t size);

// A child (switched to `asUid` when given) connects, sends `request`, reads until the server
// closes and hands the bytes back. The caller's event loop keeps running meanwhile.
Result exchange(const QHostAddress &address, quint16 port, const QByteArray &request,
                std::optional<uid_t> asUid);

// A child (as `asUid` when given) that connects and holds the connection until release().
class HeldConnection {
public:
    HeldConnection(const QHostAddress &address, quint16 port, std::optional<uid_t> asUid);
    ~HeldConnection();
    HeldConnection(const HeldConnection &) = delete;
    HeldConnection &operator=(const HeldConnection &) = delete;

    // The child's local port once it is connected; 0 when it could not connect.
    quint16 localPort() const { return m_localPort; }
    void release();

private:
    pid_t m_child = -1;
    int m_hold = -1;
    quint16 m_localPort = 0;
};
}  // namespace OtherUserClient
