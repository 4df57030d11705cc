// Request parsing and answer streaming for one test-server connection; non-blocking sockets driven
// by the server's epoll loop. Files are streamed with sendfile (or pread for chunked bodies).
#include "TestHttpConnection.h"

#include "TestServerState.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Applies while the blank line that ends the headers has not arrived; more buffered bytes than
// this are answered with 431.
constexpr qsizetype maxHeaderBytes = 64 * 1024;
constexpr qint64 maxSendBlock = 4 * 1024 * 1024;
// Upper limit of one chunk, which is built in memory before it is sent.
constexpr qint64 chunkBlock = 64 * 1024;

// Bytes a throttled answer may send at once.
qint64 throttleSlice(qint64 rate) { return qBound<qint64>(1, rate / 20, 64 * 1024LL); }

QByteArray pathOf(const QByteArray &target)
{
    QByteArray path = target;
    if (path.startsWith("http://") || path.startsWith("https://")) {
        const qsizetype slash = path.indexOf('/', path.indexOf("//") + 2);
        path = slash < 0 ? QByteArray("/") : path.mid(slash);
    }
    const qsizetype query = path.indexOf('?');
    return query < 0 ? path : path.left(query);
}
}  // namespace

// The connection owns `socket` from here on and closes it in the destructor; `state` is held by
// reference and must outlive it.
TestHttpConnection::TestHttpConnection(int socket, quint64 serial, TestServerState &state)
    : m_socket(socket), m_serial(serial), m_state(state)
{
}

TestHttpConnection::~TestHttpConnection()
{
    noteCutShort();
    endAnswer();
    // Unread input would turn the close into a reset that can discard answer bytes still queued.
    char scratch[16 * 1024];
    // At most 64 reads of 16 KiB, 1 MiB in all, so a client that keeps sending cannot hold up the
    // server thread.
    for (int i = 0; i < 64 && ::recv(m_socket, scratch, sizeof scratch, MSG_DONTWAIT) > 0; ++i) {
    }
    ::close(m_socket);
}

// False means the connection is finished. Input is read before advance() runs, so the parser sees
// the newest bytes.
bool TestHttpConnection::handleEvents(quint32 epollEvents)
{
    if (epollEvents & (EPOLLERR | EPOLLHUP))
        return false;
    if ((epollEvents & EPOLLIN) && !readAvailable())
        return false;
    if (epollEvents & EPOLLOUT)
        m_blocked = false;
    return advance();
}

bool TestHttpConnection::handleTimer() { return advance(); }

// A deadline exists only while an answer is delayed or paused; in the other phases socket events
// alone move the connection on.
std::optional<TestHttpConnection::Clock::time_point> TestHttpConnection::wakeAt() const
{
    if (m_phase == Phase::delaying || m_phase == Phase::pausing)
        return m_wakeAt;
    return std::nullopt;
}

// After the peer's end of stream the socket stays readable, so EPOLLIN is dropped to keep the loop
// from spinning. EPOLLOUT is asked for only after a send found the socket full, since an idle
// socket is nearly always writable.
quint32 TestHttpConnection::wantedEvents() const
{
    quint32 events = m_peerClosed ? 0u : quint32(EPOLLIN);
    if (m_phase == Phase::sending && m_blocked)
        events |= EPOLLOUT;
    return events;
}

// Reads until the socket is empty. End of stream still returns true: the client may have shut down
// only its sending side and be waiting for the answer.
bool TestHttpConnection::readAvailable()
{
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::recv(m_socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            m_in.append(buffer, n);
            continue;
        }
        if (n == 0) {
            m_peerClosed = true;
            noteCutShort();
            return true;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            noteCutShort();
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

// Counts at most one cut per connection, however many paths report it. Since bytesToSend already
// reflects a planned truncation, a body meant to stop at 300 bytes is not a cut once those 300 are
// sent.
void TestHttpConnection::noteCutShort()
{
    const bool answering = m_phase == Phase::sending || m_phase == Phase::pausing;
    if (answering && m_sent < m_plan.bytesToSend && !m_cutCounted) {
        m_cutCounted = true;
        m_state.answerCutShort();
    }
}

// Runs the phases until one has to wait (true) or the connection ends (false). Looping also serves
// pipelined requests already buffered in m_in, for which no further EPOLLIN would come.
bool TestHttpConnection::advance()
{
    for (;;) {
        switch (m_phase) {
        case Phase::reading: {
            RecordedRequest request;
            switch (parseRequest(request)) {
            case Parse::incomplete:
                // Once the peer has closed, the missing part of the request can never arrive.
                return !m_peerClosed;
            case Parse::malformed:
                startPlainAnswer(request, m_badRequestStatus, true);
                break;
            case Parse::ready:
                startAnswer(request);
                break;
            }
            break;
        }
        case Phase::delaying:
        case Phase::pausing:
            // Socket events also lead here, so input arriving during a pause must not end it
            // early.
            if (Clock::now() < m_wakeAt)
                return true;
            if (m_phase == Phase::delaying) {
                // The rate clock starts after the header delay. Otherwise a 2 s delay at 1000
                // bytes per second would have earned 2000 bytes to send in one burst.
                m_rateBaseTime = Clock::now();
                m_rateBaseBytes = 0;
            }
            m_phase = Phase::sending;
            break;
        case Phase::sending:
            switch (pump()) {
            case Pump::blocked:
            case Pump::waiting:
                return true;
            case Pump::failed:
                return false;
            case Pump::done: {
                const bool close = m_plan.closeAfter;
                endAnswer();
                if (close)
                    return false;
                m_phase = Phase::reading;
                break;
            }
            }
            break;
        case Phase::closing:
            return false;
        }
    }
}

// Works on the whole of m_in each time and removes a request only once its body is complete, so an
// incomplete one is parsed again from its first line when more arrives.
TestHttpConnection::Parse TestHttpConnection::parseRequest(RecordedRequest &request)
{
    qsizetype start = 0;
    // Skips empty lines before a request line. A lone '\r' at the end stays, as its '\n' may still
    // be on the way.
    while (start + 1 < m_in.size() && m_in[start] == '\r' && m_in[start + 1] == '\n')
        start += 2;
    if (start > 0)
        m_in.remove(0, start);
    const qsizetype headerEnd = m_in.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        if (m_in.size() <= maxHeaderBytes)
            return Parse::incomplete;
        m_badRequestStatus = 431;
        return Parse::malformed;
    }

    const QList<QByteArray> lines = m_in.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    // The status for the malformed returns below, unless one sets its own first.
    m_badRequestStatus = 400;
    // Exactly three parts separated by single spaces; a doubled space yields an extra empty part
    // and fails.
    if (requestLine.size() != 3 || requestLine[0].isEmpty() || requestLine[1].isEmpty()
        || !requestLine[2].startsWith("HTTP/"))
        return Parse::malformed;
    request.method = requestLine[0];
    request.target = requestLine[1];
    request.path = pathOf(request.target);
    request.version = requestLine[2];
    request.connection = m_serial;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return Parse::malformed;
        request.headers.emplaceBack(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }

    // Only Content-Length bodies are understood. The end of any other body is unknown, so the
    // connection cannot go on to a next request.
    if (request.hasHeader("Transfer-Encoding")) {
        m_badRequestStatus = 501;
        return Parse::malformed;
    }
    qint64 contentLength = 0;
    if (request.hasHeader("Content-Length")) {
        bool ok = false;
        contentLength = request.header("Content-Length").toLongLong(&ok);
        if (!ok || contentLength < 0)
            return Parse::malformed;
    }
    // The 4 is the blank line's "\r\n\r\n": headers ending at 120 with a 10-byte body make 134
    // bytes.
    const qint64 total = headerEnd + 4 + contentLength;
    if (m_in.size() < total) {
        // The request is parsed again on each arrival, so the flag keeps the interim answer from
        // being repeated; it is cleared once the request is complete.
        if (!m_sentContinue && request.header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0) {
            m_sentContinue = true;
            static const char continueLine[] = "HTTP/1.1 100 Continue\r\n\r\n";
            (void)::send(m_socket, continueLine, sizeof continueLine - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        return Parse::incomplete;
    }
    request.body = m_in.mid(headerEnd + 4, contentLength);
    // Bytes past `total` belong to the next pipelined request and stay buffered.
    m_in.remove(0, total);
    m_sentContinue = false;
    return Parse::ready;
}

// Recording comes first, so requests that end in a 404 or a bare close are recorded too. Malformed
// requests go straight to startPlainAnswer and are not.
void TestHttpConnection::startAnswer(const RecordedRequest &request)
{
    m_state.record(request);
    std::optional<TestRoute> found = m_state.route(request.path);
    if (!found) {
        startPlainAnswer(request, 404, false);
        return;
    }
    // The hook edits this copy, so its changes hold for this answer only.
    TestRoute route = *found;
    // Called through a copy of its own: the hook may replace the whole route, itself included.
    if (const auto hook = route.perRequest)
        hook(request, route);
    if (route.closeWithoutAnswer) {
        m_phase = Phase::closing;
        return;
    }

    qint64 contentSize = route.body.size();
    if (!route.filePath.isEmpty()) {
        m_file = ::open(route.filePath.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (m_file < 0 || ::fstat(m_file, &info) != 0) {
            qWarning("TestHttpServer: cannot read %s", qPrintable(route.filePath));
            // Closes a descriptor whose fstat failed and resets m_file; otherwise the body of the
            // 500 would be read from that file instead of m_memory.
            endAnswer();
            startPlainAnswer(request, 500, false);
            return;
        }
        ::posix_fadvise(m_file, 0, 0, POSIX_FADV_SEQUENTIAL);
        // The size is fixed here: bytes appended later are not sent, and a file that shrinks makes
        // the answer fail midway.
        contentSize = info.st_size;
    } else {
        m_memory = route.body;
    }
    beginAnswer(request, route, contentSize, false);
}

// Builds a small text route and skips lookup and hook, so it has to fill m_memory itself.
// `request` may be only partly filled after a parse error; `mustClose` then ends the connection
// whatever its headers say.
void TestHttpConnection::startPlainAnswer(const RecordedRequest &request, int status, bool mustClose)
{
    TestRoute route;
    route.status = status;
    route.body = reasonPhrase(status);
    route.acceptRanges.clear();
    route.extraHeaders.emplaceBack("Content-Type", "text/plain");
    m_memory = route.body;
    beginAnswer(request, route, route.body.size(), mustClose);
}

// The caller must have set m_file or m_memory first. Resets all progress and pacing left by the
// previous answer on this connection.
void TestHttpConnection::beginAnswer(const RecordedRequest &request, const TestRoute &route, qint64 contentSize,
                                     bool mustClose)
{
    m_plan = planTestAnswer(request, route, contentSize, mustClose);
    m_out = m_plan.head();
    m_outPos = 0;
    m_sent = 0;
    m_terminatorQueued = false;
    // -1 means no stall.
    m_stallAt = m_plan.hasBody && route.bodyStallMs > 0 ? route.bodyStallAfterBytes : -1;
    m_stallMs = route.bodyStallMs;
    m_rate = m_plan.hasBody ? route.bytesPerSecond : 0;
    m_laterRate = m_rate;
    // A first part exists only on a throttled route. If its own rate is 0, that part goes out
    // unthrottled and m_laterRate takes over after it.
    m_firstPartEnd = m_rate > 0 ? std::max<qint64>(0, route.firstPartBytes) : 0;
    if (m_firstPartEnd > 0)
        m_rate = std::max<qint64>(0, route.firstPartBytesPerSecond);
    m_rateBaseTime = Clock::now();
    m_rateBaseBytes = 0;
    if (route.headerDelayMs > 0) {
        m_phase = Phase::delaying;
        m_wakeAt = Clock::now() + std::chrono::milliseconds(route.headerDelayMs);
    } else {
        m_phase = Phase::sending;
    }
}

// Leaves m_in alone, since it may hold the next request. Calling it again is harmless because
// m_file is then -1.
void TestHttpConnection::endAnswer()
{
    if (m_file >= 0)
        ::close(m_file);
    m_file = -1;
    m_memory = QByteArray();  // inline release: content shared with the test thread
    m_out.clear();
    m_outPos = 0;
    m_blocked = false;
}

void TestHttpConnection::pauseUntil(Clock::time_point when)
{
    m_phase = Phase::pausing;
    m_wakeAt = when;
}

// m_outPos remembers how far a partial send got, so the next call resumes there. Done means that
// m_out is empty and may be refilled.
TestHttpConnection::Pump TestHttpConnection::flushOut()
{
    while (m_outPos < m_out.size()) {
        const ssize_t n = ::send(m_socket, m_out.constData() + m_outPos, size_t(m_out.size() - m_outPos),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            m_outPos += n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            m_blocked = true;
            return Pump::blocked;
        } else {
            return Pump::failed;
        }
    }
    m_out.clear();
    m_outPos = 0;
    return Pump::done;
}

TestHttpConnection::Pump TestHttpConnection::pump()
{
    for (;;) {
        // Flushing first puts the head before the body and keeps a queued chunk from being
        // overwritten by the next one.
        if (const Pump flushed = flushOut(); flushed != Pump::done)
            return flushed;
        if (m_sent == m_plan.bytesToSend) {
            // A truncated chunked body gets no final zero chunk, which is how the client can tell
            // that it is unfinished.
            if (m_plan.chunked && !m_plan.truncated && !m_terminatorQueued) {
                m_terminatorQueued = true;
                m_out = "0\r\n\r\n";
                continue;
            }
            return Pump::done;
        }

        qint64 allowed = m_plan.bytesToSend - m_sent;
        const Clock::time_point now = Clock::now();
        if (m_stallAt >= 0) {
            // Clearing m_stallAt makes the stall happen once. The rate clock restarts at the wake
            // time, so the pause earns no extra bytes.
            if (m_sent >= m_stallAt) {
                m_stallAt = -1;
                pauseUntil(now + std::chrono::milliseconds(m_stallMs));
                m_rateBaseTime = m_wakeAt;
                m_rateBaseBytes = m_sent;
                return Pump::waiting;
            }
            // Ends this send exactly at the stall point: with 400 bytes sent and a stall at 500,
            // at most 100 may go.
            allowed = qMin(allowed, m_stallAt - m_sent);
        }
        if (m_firstPartEnd > 0) {
            if (m_sent >= m_firstPartEnd) {
                // The first part is out: the later rate is kept from here on.
                m_firstPartEnd = 0;
                m_rate = m_laterRate;
                // Restarts the budget, so bytes sent at the first rate are not charged against the
                // later one.
                m_rateBaseTime = now;
                m_rateBaseBytes = m_sent;
            } else {
                allowed = qMin(allowed, m_firstPartEnd - m_sent);
            }
        }
        // At 1000 bytes per second a slice is 50 bytes: 50 go at once, and the next 50 are due at
        // (50 + 50 - 50) / 1000 = 0.05 s.
        if (m_rate > 0) {
            const qint64 slice = throttleSlice(m_rate);
            const double elapsed = std::chrono::duration<double>(now - m_rateBaseTime).count();
            const qint64 permitted = m_rateBaseBytes + slice + qint64(elapsed * double(m_rate));
            // The last piece may be smaller than a slice; waiting for a full one would delay the
            // end of the body.
            const qint64 wanted = qMin(slice, allowed);
            if (permitted - m_sent < wanted) {
                const double due = double(m_sent + wanted - m_rateBaseBytes - slice) / double(m_rate);
                pauseUntil(m_rateBaseTime + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(due)));
                return Pump::waiting;
            }
            // A late wake-up may send more than a slice to catch up: with 50 sent after 0.2 s at
            // 1000 bytes per second, 250 are permitted and 200 may go.
            allowed = qMin(allowed, permitted - m_sent);
        }

        if (m_plan.chunked) {
            const qint64 length = qMin(allowed, chunkBlock);
            QByteArray data;
            if (m_file >= 0) {
                data.resize(length);
                const ssize_t n = ::pread(m_file, data.data(), size_t(length), m_plan.bodyStart + m_sent);
                // Zero means that the file ended before the planned bytes were read.
                if (n <= 0)
                    return Pump::failed;
                data.truncate(n);
            } else {
                data = QByteArray(m_memory.constData() + m_plan.bodyStart + m_sent, length);
            }
            // The chunk size is hexadecimal, so 65536 bytes are announced as "10000". m_sent
            // counts content bytes without this framing, and counts them when queued.
            m_out = QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
            m_sent += data.size();
            continue;
        }
        const qint64 n = sendBody(qMin(allowed, maxSendBlock));
        if (n < 0)
            return Pump::failed;
        if (n == 0) {
            m_blocked = true;
            return Pump::blocked;
        }
        m_sent += n;
    }
}

// Returns the bytes taken by the socket, 0 when it is full and -1 on failure. The position is
// derived from m_sent on each call, so a partial send needs no other bookkeeping.
qint64 TestHttpConnection::sendBody(qint64 length)
{
    for (;;) {
        ssize_t n;
        if (m_file >= 0) {
            off_t offset = m_plan.bodyStart + m_sent;
            n = ::sendfile(m_socket, m_file, &offset, size_t(length));
            if (n == 0)
                return -1;  // the file became shorter than announced
        } else {
            n = ::send(m_socket, m_memory.constData() + m_plan.bodyStart + m_sent, size_t(length),
                       MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        if (n > 0)
            return n;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        return -1;
    }
}
