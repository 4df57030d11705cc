// What the test server's thread shares with the test: the routes, the request log and connection counts.
#pragma once

#include "TestHttpServer.h"

#include <QHash>
#include <QMutex>
#include <atomic>
#include <optional>

class TestServerState {
public:
    void setRoute(const QByteArray &path, const TestRoute &route);
    void removeRoute(const QByteArray &path);
    std::optional<TestRoute> route(const QByteArray &path) const;   // a copy, free to change

    void record(const RecordedRequest &request);
    QList<RecordedRequest> requests() const;
    QList<RecordedRequest> requestsFor(const QByteArray &path) const;
    void clearRequests();

    void connectionOpened();
    void connectionClosed();
    int openConnections() const { return m_open.load(); }
    int peakConnections() const { return m_peak.load(); }
    int connectionsOpened() const { return m_opened.load(); }
    // The client closed a connection while an answer on it was still being sent.
    void answerCutShort() { ++m_cutShort; }
    int answersCutShort() const { return m_cutShort.load(); }

private:
    mutable QMutex m_mutex;
    QHash<QByteArray, TestRoute> m_routes;
    QList<RecordedRequest> m_requests;
    std::atomic<int> m_open{0};
    std::atomic<int> m_peak{0};
    std::atomic<int> m_opened{0};
    std::atomic<int> m_cutShort{0};
};
