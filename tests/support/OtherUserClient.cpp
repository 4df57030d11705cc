// The children use only system calls between fork and _exit: the parent has other threads.
#include "OtherUserClient.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <algorithm>
#include <vector>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Limits each wait for data in exchange(), so it restarts with every chunk. collect() allows 10000
// ms more, 130 s in all, so a child facing a server that stays silent from the start gives up and
// reports its own status first.
constexpr int kChildDeadlineMs = 120000;

struct Target {
    sockaddr_storage address{};
    socklen_t length = 0;
};

Target targetFor(const QHostAddress &address, quint16 port)
{
    Target target;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto *v4 = reinterpret_cast<sockaddr_in *>(&target.address);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        // toIPv4Address() yields host byte order, hence htonl. The IPv6 bytes below are already in
        // network order and are copied as they are.
        v4->sin_addr.s_addr = htonl(address.toIPv4Address());
        // connect() gets the size of the concrete family's structure, not that of the larger
        // sockaddr_storage.
        target.length = sizeof(sockaddr_in);
    } else {
        auto *v6 = reinterpret_cast<sockaddr_in6 *>(&target.address);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&v6->sin6_addr, bytes.c, 16);
        target.length = sizeof(sockaddr_in6);
    }
    return target;
}

struct Identity {
    uid_t uid;
    gid_t gid;
};

// Looked up before the fork: the child may not call into the name service.
std::optional<Identity> identityFor(std::optional<uid_t> uid)
{
    if (!uid)
        return std::nullopt;
    const passwd *entry = ::getpwuid(*uid);
    // A uid without a passwd entry gets the gid of the same number: 65534 gives gid 65534. No uid
    // at all means the child keeps the parent's identity.
    return Identity{*uid, entry ? entry->pw_gid : gid_t(*uid)};
}

int connectToTarget(const Target &target)
{
    const int fd = ::socket(target.address.ss_family, SOCK_STREAM, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr *>(&target.address), target.length) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// In the child: become `who` (groups dropped first), then connect. -1 on any failure.
int switchAndConnect(const Target &target, const std::optional<Identity> &who)
{
    // setuid comes last because it gives up the privilege that setgroups and setgid need.
    if (who && (::setgroups(0, nullptr) != 0 || ::setgid(who->gid) != 0 || ::setuid(who->uid) != 0))
        return -1;
    return connectToTarget(target);
}
}  // namespace

// Handles short writes: if write() takes 4096 of 10000 bytes, the loop goes on with the remaining
// 5904. False can mean that part of the data is already out.
bool OtherUserClient::writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Empty unless running as root, since changing to another uid needs that privilege.
std::optional<uid_t> OtherUserClient::otherUid()
{
    if (::geteuid() != 0)
        return std::nullopt;
    const passwd *nobody = ::getpwnam("nobody");
    return nobody ? nobody->pw_uid : uid_t(65534);
}

// Runs `work` in a forked child, handing it the write end of a pipe; its return value becomes the
// exit status. _exit keeps the low 8 bits, so failures must lie in 1 to 255. The caller owns the
// returned pid and read end, and collect() disposes of both.
OtherUserClient::Child OtherUserClient::startChild(std::optional<uid_t> asUid, const std::function<int(int)> &work)
{
    const std::optional<Identity> who = identityFor(asUid);
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        if (who && (::setgroups(0, nullptr) != 0 || ::setgid(who->gid) != 0 || ::setuid(who->uid) != 0))
            ::_exit(100);
        ::_exit(work(pipeFds[1]));
    }
    ::close(pipeFds[1]);
    if (child < 0) {
        ::close(pipeFds[0]);
        return {};
    }
    // The parent's write end has to be closed by now: while it stayed open, collect() would never
    // see end of file.
    return {child, pipeFds[0]};
}

// Reads all children in turn, then closes their pipes and reaps them, so a Child can be passed in
// just once. results[i] belongs to children[i], and -1 in `open` marks a finished pipe.
QList<OtherUserClient::Result> OtherUserClient::collect(const QList<Child> &children)
{
    QList<Result> results(children.size());
    QList<int> open;
    for (const Child &child : children)
        open.append(child.reportFd);
    // The server may need this thread's event loop; keep it turning while the children talk.
    QDeadlineTimer deadline(kChildDeadlineMs + 10000);
    char buffer[4096];
    while (!deadline.hasExpired() && std::any_of(open.cbegin(), open.cend(), [](int fd) { return fd >= 0; })) {
        for (qsizetype i = 0; i < open.size(); ++i) {
            if (open[i] < 0)
                continue;
            pollfd entry{open[i], POLLIN, 0};
            // The zero timeout keeps a quiet child from holding up the others or the event loop.
            if (::poll(&entry, 1, 0) <= 0)
                continue;
            const ssize_t n = ::read(open[i], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ::close(open[i]);
                open[i] = -1;
                continue;
            }
            // One chunk per child and round: a 10000-byte answer takes at least three rounds, with
            // events processed in between.
            results[i].answer.append(buffer, n);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Sleeps until a child has data, but at most 10 ms, because this poll does not watch the
        // event loop's own sources.
        std::vector<pollfd> waiting;
        for (int fd : open)
            if (fd >= 0)
                waiting.push_back({fd, POLLIN, 0});
        ::poll(waiting.data(), nfds_t(waiting.size()), 10);
    }
    for (qsizetype i = 0; i < children.size(); ++i) {
        // Still open only after the deadline. Closing before waitpid makes a child's further
        // writes fail instead of blocking on a full pipe.
        if (open[i] >= 0)
            ::close(open[i]);
        if (children[i].pid <= 0)
            continue;
        int status = 0;
        while (::waitpid(children[i].pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A signal or nonzero status clears `ran`, but the bytes received so far stay in `answer`.
        results[i].ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return results;
}

OtherUserClient::Result OtherUserClient::runInChild(std::optional<uid_t> asUid, const std::function<int(int)> &work)
{
    return collect({startChild(asUid, work)}).first();
}

// Connects from the calling process under its current identity. The caller must close the
// descriptor; -1 means failure.
int OtherUserClient::connectTo(const QHostAddress &address, quint16 port)
{
    return connectToTarget(targetFor(address, port));
}

// Sends the request and relays the reply through the report pipe until the server closes the
// connection. A server that keeps it open leads to status 2 and so to `ran` being false.
OtherUserClient::Result OtherUserClient::exchange(const QHostAddress &address, quint16 port,
                                                  const QByteArray &request, std::optional<uid_t> asUid)
{
    const Target target = targetFor(address, port);
    // Capturing by reference works across the fork, as the child has its own copy of this stack
    // frame.
    return runInChild(asUid, [&](int report) {
        const int fd = connectToTarget(target);
        if (fd < 0 || !writeAll(fd, request.constData(), size_t(request.size())))
            return 1;
        char buffer[4096];
        for (;;) {
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, kChildDeadlineMs) <= 0)
                return 2;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            if (!writeAll(report, buffer, size_t(n)))
                return 3;
        }
        ::close(fd);
        return 0;
    });
}

// Uses two pipes: `report` brings back the local port, `hold` keeps the child, and with it the
// connection, alive. The constructor blocks until the child has reported or exited.
OtherUserClient::HeldConnection::HeldConnection(const QHostAddress &address, quint16 port,
                                                std::optional<uid_t> asUid)
{
    const Target target = targetFor(address, port);
    const std::optional<Identity> who = identityFor(asUid);
    int report[2], hold[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return;
    if (::pipe2(hold, O_CLOEXEC) != 0) {
        ::close(report[0]);
        ::close(report[1]);
        return;
    }
    m_child = ::fork();
    if (m_child == 0) {
        ::close(report[0]);
        ::close(hold[1]);
        const int fd = switchAndConnect(target, who);
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        // Stays 0 if the identity switch or the connect fails; the child reports that and still
        // waits for release.
        quint16 localPort = 0;
        if (fd >= 0 && ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) == 0)
            localPort = ntohs(local.ss_family == AF_INET ? reinterpret_cast<sockaddr_in *>(&local)->sin_port
                                                         : reinterpret_cast<sockaddr_in6 *>(&local)->sin6_port);
        writeAll(report[1], reinterpret_cast<const char *>(&localPort), sizeof localPort);
        ::close(report[1]);
        char byte;
        // Nothing is ever written to `hold`; read() returns 0 once no process has its write end
        // open. That is why the child closed its own copy first.
        while (::read(hold[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    ::close(report[1]);
    ::close(hold[0]);
    // Kept even if the fork failed; release() then closes it and skips the wait.
    m_hold = hold[1];
    if (m_child > 0) {
        quint16 localPort = 0;
        ssize_t n;
        while ((n = ::read(report[0], &localPort, sizeof localPort)) < 0 && errno == EINTR) {
        }
        if (n == ssize_t(sizeof localPort))
            m_localPort = localPort;
    }
    ::close(report[0]);
}

OtherUserClient::HeldConnection::~HeldConnection() { release(); }

// The pipe must be closed before waitpid, or the child would never wake and the wait would hang.
// Resetting both members makes a second call, such as the destructor's, do nothing.
void OtherUserClient::HeldConnection::release()
{
    if (m_hold >= 0) {
        ::close(m_hold);
        m_hold = -1;
    }
    if (m_child > 0) {
        int status = 0;
        while (::waitpid(m_child, &status, 0) < 0 && errno == EINTR) {
        }
        m_child = -1;
    }
}
