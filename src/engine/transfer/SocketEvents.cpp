// The I/O thread's wait: libcurl tells which sockets it waits on (CURLMOPT_SOCKETFUNCTION) and
// when its next timeout falls (CURLMOPT_TIMERFUNCTION); the loop waits for them in one epoll set,
// with an eventfd that post() rings, and hands curl each socket that is ready with what it is
// ready for. curl then reads only those transfers, without polling every transfer's socket
// again on every round as curl_multi_perform() does.
#include "BodyWriter.h"
#include "TransferSessionCore.h"

#include <algorithm>
#include <cerrno>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

void TransferSessionCore::openSocketWait()
{
    epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = wakeFd;
    ::epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &event);
}

void TransferSessionCore::closeSocketWait()
{
    if (wakeFd >= 0)
        ::close(wakeFd);
    if (epollFd >= 0)
        ::close(epollFd);
    wakeFd = epollFd = -1;
}

void TransferSessionCore::wake()
{
    const quint64 one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
}

void TransferSessionCore::watchSockets(CURLM *handle)
{
    curl_multi_setopt(handle, CURLMOPT_SOCKETFUNCTION, &TransferSessionCore::onSocket);
    curl_multi_setopt(handle, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(handle, CURLMOPT_TIMERFUNCTION, &TransferSessionCore::onTimer);
    curl_multi_setopt(handle, CURLMOPT_TIMERDATA, this);
}

int TransferSessionCore::onSocket(CURL *, curl_socket_t socket, int what, void *userp, void *)
{
    auto *core = static_cast<TransferSessionCore *>(userp);
    if (what == CURL_POLL_REMOVE) {
        ::epoll_ctl(core->epollFd, EPOLL_CTL_DEL, socket, nullptr);
        return 0;
    }
    epoll_event event{};
    event.events = (what & CURL_POLL_IN ? EPOLLIN : 0u) | (what & CURL_POLL_OUT ? EPOLLOUT : 0u);
    event.data.fd = socket;
    if (::epoll_ctl(core->epollFd, EPOLL_CTL_MOD, socket, &event) != 0 && errno == ENOENT)
        ::epoll_ctl(core->epollFd, EPOLL_CTL_ADD, socket, &event);
    return 0;
}

int TransferSessionCore::onTimer(CURLM *handle, long timeoutMs, void *userp)
{
    auto *core = static_cast<TransferSessionCore *>(userp);
    // A multi handle being cleaned up after it was replaced has nothing more to run.
    if (handle != core->multi)
        return 0;
    core->curlTimerAtMs = timeoutMs < 0 ? -1 : steadyNowMs() + timeoutMs;
    return 0;
}

void TransferSessionCore::driveSockets()
{
    int running = 0;
    for (const auto &[socket, bits] : readySockets)
        curl_multi_socket_action(multi, socket, bits, &running);
    readySockets.clear();
    // Due, or the wait ran out without anything ready (curl's own timer is then run anyway).
    if (curlTimerAtMs >= 0 && steadyNowMs() >= curlTimerAtMs) {
        curlTimerAtMs = -1;  // one-shot: curl names the next one as it runs
        curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
    } else if (waitRanOut) {
        curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
    }
    waitRanOut = false;
}

void TransferSessionCore::waitForSockets(int longestMs)
{
    int timeoutMs = longestMs;
    if (curlTimerAtMs >= 0)
        timeoutMs = int(std::clamp<qint64>(curlTimerAtMs - steadyNowMs(), 0, timeoutMs));
    epoll_event events[64];
    const int count = ::epoll_wait(epollFd, events, 64, timeoutMs);
    waitRanOut = count == 0;
    for (int i = 0; i < count; ++i) {
        if (int(events[i].data.fd) == wakeFd) {
            quint64 rings = 0;
            [[maybe_unused]] const ssize_t taken = ::read(wakeFd, &rings, sizeof rings);
            continue;
        }
        int bits = 0;
        if (events[i].events & EPOLLIN)
            bits |= CURL_CSELECT_IN;
        if (events[i].events & EPOLLOUT)
            bits |= CURL_CSELECT_OUT;
        if (events[i].events & (EPOLLERR | EPOLLHUP))
            bits |= CURL_CSELECT_ERR;
        const curl_socket_t socket = events[i].data.fd;
        readySockets.emplace_back(socket, bits);
    }
}
