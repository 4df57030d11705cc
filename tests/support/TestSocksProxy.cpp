/*
 * Runs a SOCKS5 proxy on loopback with blocking sockets and one thread per client. An acceptor
 * thread hands each client to a worker, which goes through the handshake, records the request,
 * connects upstream and relays bytes until one side ends. The workers, descriptors and recorded
 * requests are shared under one mutex, while an atomic flag asks the loops to finish. Descriptors
 * are only shut down while threads run and are closed after all have been joined, so a number
 * cannot be reused under a thread still holding it.
 */
#include "TestSocksProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {
// recv may deliver less than asked, so it is repeated until the length is met. False means the
// peer closed or the call failed, possibly after part of the buffer was filled.
bool readExactly(int fd, void *buffer, size_t length)
{
    auto *bytes = static_cast<char *>(buffer);
    while (length > 0) {
        const ssize_t got = ::recv(fd, bytes, length, 0);
        if (got <= 0)
            return false;
        bytes += got;
        length -= size_t(got);
    }
    return true;
}

// MSG_NOSIGNAL turns a write to a closed peer into a false result instead of a SIGPIPE that could
// end the process.
bool writeAll(int fd, const void *buffer, size_t length)
{
    const auto *bytes = static_cast<const char *>(buffer);
    while (length > 0) {
        const ssize_t sent = ::send(fd, bytes, length, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes += sent;
        length -= size_t(sent);
    }
    return true;
}

// One length byte, then that many bytes, so at most 255. A failed read and a zero length both give
// an empty result.
QByteArray readShortString(int fd)
{
    unsigned char length = 0;
    if (!readExactly(fd, &length, 1))
        return {};
    QByteArray text(length, '\0');
    if (length && !readExactly(fd, text.data(), length))
        return {};
    return text;
}
}  // namespace

struct TestSocksProxy::Private {
    int listener = -1;
    quint16 port = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptor;
    mutable std::mutex mutex;
    std::vector<std::thread> workers;
    std::vector<int> sockets;
    QList<SocksConnect> connects;

    void track(int fd)
    {
        std::lock_guard lock(mutex);
        sockets.push_back(fd);
    }

    // Any failed read or unsupported request simply returns; the acceptor's lambda then shuts the
    // client socket down.
    void serve(int client)
    {
        SocksConnect request;
        unsigned char greeting[2];
        if (!readExactly(client, greeting, 2) || greeting[0] != 5)
            return;
        std::vector<unsigned char> methods(greeting[1]);
        if (!methods.empty() && !readExactly(client, methods.data(), methods.size()))
            return;
        // Password login is chosen whenever it is offered: methods {0, 2} give 2, {0} gives 0.
        const bool offersPassword = std::find(methods.begin(), methods.end(), 2) != methods.end();
        const unsigned char method = offersPassword ? 2 : 0;
        const unsigned char choice[2] = {5, method};
        if (!writeAll(client, choice, 2))
            return;
        if (method == 2) {
            unsigned char version = 0;
            if (!readExactly(client, &version, 1))
                return;
            request.user = readShortString(client);
            request.password = readShortString(client);
            // Status 0 accepts any user name and password; they are kept in the request for
            // connects().
            const unsigned char accepted[2] = {1, 0};
            if (!writeAll(client, accepted, 2))
                return;
        }
        // Version, command, reserved byte and address type. Only command 1, CONNECT, goes on.
        unsigned char head[4];
        if (!readExactly(client, head, 4) || head[1] != 1)
            return;
        sockaddr_in target{};
        target.sin_family = AF_INET;
        if (head[3] == 1) {
            if (!readExactly(client, &target.sin_addr, 4))
                return;
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &target.sin_addr, text, sizeof text);
            request.host = text;
        } else if (head[3] == 3) {
            request.host = readShortString(client);
            // Only loopback names are ever looked up here.
            if (request.host != "localhost" && request.host != "127.0.0.1")
                return;
            target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        } else {
            return;
        }
        quint16 port = 0;
        if (!readExactly(client, &port, 2))
            return;
        // The port arrives in network order, as sin_port wants it; only the recorded copy is
        // converted.
        target.sin_port = port;
        request.port = ntohs(port);
        {
            // Recorded before connecting, so refused targets show up in connects() too.
            std::lock_guard lock(mutex);
            connects.append(request);
        }
        const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        track(upstream);
        const bool connected = ::ntohl(target.sin_addr.s_addr) >> 24 == 127 &&
                               ::connect(upstream, reinterpret_cast<sockaddr *>(&target), sizeof target) == 0;
        const unsigned char reply[10] = {5, static_cast<unsigned char>(connected ? 0 : 5), 0, 1, 127, 0, 0, 1, 0, 0};
        if (!writeAll(client, reply, sizeof reply) || !connected)
            return;
        relay(client, upstream);
    }

    // The 200 ms limit on poll lets the loop notice stopping. When either side closes, both
    // directions end.
    void relay(int a, int b)
    {
        char buffer[65536];
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        while (!stopping) {
            if (::poll(fds, 2, 200) < 0)
                return;
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t got = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                if (got <= 0 || !writeAll(fds[1 - i].fd, buffer, size_t(got)))
                    return;
            }
        }
    }
};

TestSocksProxy::TestSocksProxy() : d(std::make_unique<Private>())
{
    d->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(d->listener, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::listen(d->listener, 64);
    socklen_t length = sizeof address;
    ::getsockname(d->listener, reinterpret_cast<sockaddr *>(&address), &length);
    d->port = ntohs(address.sin_port);
    d->acceptor = std::thread([this] {
        while (!d->stopping) {
            pollfd fd{d->listener, POLLIN, 0};
            if (::poll(&fd, 1, 200) <= 0)
                continue;
            const int client = ::accept4(d->listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            d->track(client);
            // The new worker may need this mutex in serve, and then waits until it has been
            // stored.
            std::lock_guard lock(d->mutex);
            d->workers.emplace_back([this, client] {
                d->serve(client);
                ::shutdown(client, SHUT_RDWR);
            });
        }
    });
}

TestSocksProxy::~TestSocksProxy()
{
    // The order matters: with the acceptor joined no worker can be added, and the shutdowns wake
    // workers blocked in recv. The lock is released before joining, since a worker may still need
    // it to finish.
    d->stopping = true;
    d->acceptor.join();
    {
        std::lock_guard lock(d->mutex);
        for (int fd : d->sockets)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (auto &worker : d->workers)
        worker.join();
    for (int fd : d->sockets)
        ::close(fd);
    ::close(d->listener);
}

quint16 TestSocksProxy::port() const { return d->port; }

QList<SocksConnect> TestSocksProxy::connects() const
{
    std::lock_guard lock(d->mutex);
    return d->connects;
}
