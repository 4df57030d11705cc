// The test server's listener and its event loop: one std::thread running epoll over the listening
// socket, every connection and a wake-up descriptor used to stop it.
#include "TestHttpServer.h"

#include "TestHttpConnection.h"
#include "TestServerState.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

// The first match in received order wins when a header is repeated. An absent header and one with
// an empty value both come back empty; hasHeader tells them apart.
QByteArray RecordedRequest::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

bool RecordedRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &entry : headers)
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// The test's thread fills in the descriptors and the port before the thread starts. From then on
// run() alone touches connections, until stop() has joined the thread. Whatever both sides need at
// the same time goes through state, which does its own guarding.
struct TestHttpServer::Private {
    struct Entry {
        std::unique_ptr<TestHttpConnection> connection;
        // The interest epoll currently holds for this socket, kept so that afterHandling makes a
        // system call only when it changes.
        quint32 registered = 0;
        bool counted = true;  // in the open count: the peer has not closed its side
    };

    TestServerState state;
    int listener = -1;
    int poller = -1;
    int waker = -1;
    quint16 port = 0;
    std::thread thread;
    // Keyed by serial number, which also tags the epoll events: a reused descriptor never gets stale ones.
    std::unordered_map<quint64, Entry> connections;  // server thread only
    // Starts at 1 because 0 is listenerTag; counting up, serials also stay clear of wakerTag, the
    // largest 64-bit value.
    quint64 nextSerial = 1;
    static constexpr quint64 listenerTag = 0;
    static constexpr quint64 wakerTag = ~quint64(0);

    void run();
    void acceptAll();
    void uncountClosedByPeer();
    void afterHandling(quint64 serial, bool keep);
    int timeoutMs() const;
};

TestHttpServer::TestHttpServer() : d(std::make_unique<Private>())
{
    d->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free one; getsockname then writes the chosen port back into
    // the same address.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (d->listener < 0 || ::bind(d->listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(d->listener, SOMAXCONN) != 0
        || ::getsockname(d->listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        qFatal("TestHttpServer: cannot listen on the loopback interface: %s", strerror(errno));
    d->port = ntohs(address.sin_port);

    d->poller = ::epoll_create1(EPOLL_CLOEXEC);
    d->waker = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (d->poller < 0 || d->waker < 0)
        qFatal("TestHttpServer: cannot create the event loop: %s", strerror(errno));
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = Private::listenerTag;
    ::epoll_ctl(d->poller, EPOLL_CTL_ADD, d->listener, &event);
    event.data.u64 = Private::wakerTag;
    ::epoll_ctl(d->poller, EPOLL_CTL_ADD, d->waker, &event);

    // Started last, since run() uses the listener, the poller and the waker at once. Clients that
    // connect earlier wait in the listen backlog.
    d->thread = std::thread([this] { d->run(); });
}

TestHttpServer::~TestHttpServer()
{
    // The thread must be joined before its descriptors are closed, as it may be waiting on them in
    // epoll_wait.
    stop();
    ::close(d->listener);
    ::close(d->waker);
    ::close(d->poller);
}

void TestHttpServer::stop()
{
    // A joined thread is no longer joinable, so the destructor's call after an explicit stop()
    // does nothing.
    if (!d->thread.joinable())
        return;
    // An eventfd takes exactly eight bytes; a non-zero sum makes it readable, which ends the
    // epoll_wait in run().
    const quint64 one = 1;
    (void)::write(d->waker, &one, sizeof one);
    d->thread.join();
    // The thread is gone: closing what is left is this thread's now.
    d->connections.clear();
}

quint16 TestHttpServer::port() const { return d->port; }

QUrl TestHttpServer::url(const QString &pathAndQuery) const
{
    // Adds the slash if it is missing: "file?x=1" becomes "/file?x=1". The path is filled in after
    // the port, so escapes such as %20 in it are not taken for place markers.
    const QString path = pathAndQuery.startsWith(QLatin1Char('/')) ? pathAndQuery : QLatin1Char('/') + pathAndQuery;
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(d->port).arg(path));
}

void TestHttpServer::setRoute(const QByteArray &path, const TestRoute &route) { d->state.setRoute(path, route); }
void TestHttpServer::removeRoute(const QByteArray &path) { d->state.removeRoute(path); }
QList<RecordedRequest> TestHttpServer::requests() const { return d->state.requests(); }
QList<RecordedRequest> TestHttpServer::requestsFor(const QByteArray &path) const { return d->state.requestsFor(path); }
void TestHttpServer::clearRequests() { d->state.clearRequests(); }
int TestHttpServer::openConnections() const { return d->state.openConnections(); }
int TestHttpServer::peakConnections() const { return d->state.peakConnections(); }
int TestHttpServer::connectionsOpened() const { return d->state.connectionsOpened(); }
int TestHttpServer::answersCutShort() const { return d->state.answersCutShort(); }

void TestHttpServer::Private::run()
{
    // A peer that went away must not end the process through sendfile's SIGPIPE.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // The mask holds for this thread alone, and the failed call still reports EPIPE.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    epoll_event events[128];
    for (;;) {
        // On EINTR the count is -1: the event loop below is skipped and the timers are still
        // checked.
        const int count = ::epoll_wait(poller, events, 128, timeoutMs());
        if (count < 0 && errno != EINTR)
            qFatal("TestHttpServer: epoll_wait failed: %s", strerror(errno));
        // Only noted here, so the rest of this batch is still handled before the loop ends.
        bool stop = false;
        for (int i = 0; i < count; ++i) {
            const quint64 tag = events[i].data.u64;
            if (tag == wakerTag) {
                stop = true;
            } else if (tag == listenerTag) {
                acceptAll();
            } else if (const auto it = connections.find(tag); it != connections.end()) {
                // The lookup ignores events for a connection that is already gone. afterHandling
                // may erase the entry, so the iterator must not be used after it.
                afterHandling(tag, it->second.connection->handleEvents(events[i].events));
            }
        }
        if (stop)
            break;

        const auto now = TestHttpConnection::Clock::now();
        // Serials are gathered first because afterHandling can erase from the map, which would
        // break a loop running over it.
        std::vector<quint64> due;
        for (const auto &[serial, entry] : connections)
            if (const auto wake = entry.connection->wakeAt(); wake && *wake <= now)
                due.push_back(serial);
        for (quint64 serial : due)
            if (const auto it = connections.find(serial); it != connections.end())
                afterHandling(serial, it->second.connection->handleTimer());
    }
    for (auto &[serial, entry] : connections) {
        // Entries whose peer had closed were already taken off the count, so only counted ones are
        // subtracted here.
        entry.connection.reset();
        if (entry.counted)
            state.connectionClosed();
    }
    connections.clear();
}

// A client closes a connection before it opens the next one, but a paced answer may not look at
// its socket for a while: connections the peer has closed leave the count before any new one joins.
void TestHttpServer::Private::uncountClosedByPeer()
{
    // A peek of 0 bytes means the peer has closed and nothing is left to read; -1 means still open
    // but idle, and 1 leaves the byte in place for the connection. If a client closes one
    // connection and opens another, the peak stays 1 instead of reaching 2. The entry itself stays
    // in the map until its handler ends it.
    for (auto &[serial, entry] : connections) {
        char byte;
        if (entry.counted && ::recv(entry.connection->socket(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
            entry.counted = false;
            state.connectionClosed();
        }
    }
}

void TestHttpServer::Private::acceptAll()
{
    uncountClosedByPeer();
    // Takes all waiting clients in one go, until accept4 fails with something other than the two
    // errors that concern a single attempt.
    for (;;) {
        const int socket = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (socket < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;  // EAGAIN, or out of descriptors: the rest waits in the backlog
        }
        // Small writes leave at once instead of being held back to be merged, which would blur the
        // paced answers.
        const int on = 1;
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        const quint64 serial = nextSerial++;
        Entry entry;
        // From here the connection owns the socket and closes it when destroyed.
        entry.connection = std::make_unique<TestHttpConnection>(socket, serial, state);
        entry.registered = EPOLLIN;
        epoll_event event{};
        event.events = entry.registered;
        event.data.u64 = serial;
        ::epoll_ctl(poller, EPOLL_CTL_ADD, socket, &event);
        connections.emplace(serial, std::move(entry));
        state.connectionOpened();
    }
}

// Applies the result of either handler. The serial must still be in the map, as the lookup is not
// checked. With keep false the socket leaves epoll while still open, then erasing the entry closes
// it.
void TestHttpServer::Private::afterHandling(quint64 serial, bool keep)
{
    const auto it = connections.find(serial);
    const int socket = it->second.connection->socket();
    if (!keep) {
        ::epoll_ctl(poller, EPOLL_CTL_DEL, socket, nullptr);
        if (it->second.counted)
            state.connectionClosed();
        connections.erase(it);
        return;
    }
    const quint32 wanted = it->second.connection->wantedEvents();
    if (wanted != it->second.registered) {
        epoll_event event{};
        // EPOLL_CTL_MOD replaces the whole registration, so the tag has to be set again along with
        // the events.
        event.events = wanted;
        event.data.u64 = serial;
        ::epoll_ctl(poller, EPOLL_CTL_MOD, socket, &event);
        it->second.registered = wanted;
    }
}

// Time until the earliest connection timer: -1 waits without limit when none is set, 0 returns at
// once when one is overdue.
int TestHttpServer::Private::timeoutMs() const
{
    std::optional<TestHttpConnection::Clock::time_point> earliest;
    for (const auto &[serial, entry] : connections)
        if (const auto wake = entry.connection->wakeAt(); wake && (!earliest || *wake < *earliest))
            earliest = wake;
    if (!earliest)
        return -1;
    const auto left = *earliest - TestHttpConnection::Clock::now();
    if (left <= TestHttpConnection::Clock::duration::zero())
        return 0;
    // Rounded up, so that the timer is due on waking: 0.3 ms becomes 1. Rounding down would give 0
    // and spin the loop until the moment came.
    return int(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}
