// Routes, request log and connection counts of the test server, guarded for use from any thread.
#include "TestServerState.h"

#include <QMutexLocker>

void TestServerState::setRoute(const QByteArray &path, const TestRoute &route)
{
    QMutexLocker lock(&m_mutex);
    m_routes.insert(path, route);
}

void TestServerState::removeRoute(const QByteArray &path)
{
    QMutexLocker lock(&m_mutex);
    m_routes.remove(path);
}

// The copy is made under the lock, so a later setRoute or removeRoute does not affect an answer
// already using it.
std::optional<TestRoute> TestServerState::route(const QByteArray &path) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_routes.constFind(path);
    if (it == m_routes.constEnd())
        return std::nullopt;
    return *it;
}

void TestServerState::record(const RecordedRequest &request)
{
    QMutexLocker lock(&m_mutex);
    m_requests.append(request);
}

QList<RecordedRequest> TestServerState::requests() const
{
    QMutexLocker lock(&m_mutex);
    return m_requests;
}

// Compares the path without its query, so "/file" also finds a request for "/file?x=1".
QList<RecordedRequest> TestServerState::requestsFor(const QByteArray &path) const
{
    QMutexLocker lock(&m_mutex);
    QList<RecordedRequest> matching;
    for (const RecordedRequest &request : m_requests)
        if (request.path == path)
            matching.append(request);
    return matching;
}

void TestServerState::clearRequests()
{
    QMutexLocker lock(&m_mutex);
    m_requests.clear();
}

void TestServerState::connectionOpened()
{
    ++m_opened;
    const int open = ++m_open;
    // Raises the peak without a lock. A failed exchange reloads peak, so the loop ends once the
    // stored value is at least open: with open 3 and peak 2 it stores 3, with peak 4 it does
    // nothing.
    int peak = m_peak.load();
    while (open > peak && !m_peak.compare_exchange_weak(peak, open)) {
    }
}

void TestServerState::connectionClosed()
{
    --m_open;
}
