// One accepted connection of the test server: reads requests, answers each from its route
// (delays, stalls, throttling, truncation) and keeps the connection alive between answers.
#pragma once

#include "TestAnswerPlan.h"

#include <chrono>
#include <optional>

class TestServerState;

class TestHttpConnection {
public:
    using Clock = std::chrono::steady_clock;

    TestHttpConnection(int socket, quint64 serial, TestServerState &state);
    ~TestHttpConnection();  // closes the socket
    TestHttpConnection(const TestHttpConnection &) = delete;
    TestHttpConnection &operator=(const TestHttpConnection &) = delete;

    int socket() const { return m_socket; }
    // Both return false when the connection is over and must be destroyed.
    bool handleEvents(quint32 epollEvents);
    bool handleTimer();
    std::optional<Clock::time_point> wakeAt() const;  // when handleTimer is due
    quint32 wantedEvents() const;                     // epoll interest

private:
    enum class Phase { reading, delaying, sending, pausing, closing };
    enum class Parse { incomplete, ready, malformed };
    enum class Pump { blocked, waiting, done, failed };

    bool advance();
    // The client went away while an answer was still being sent: counted once.
    void noteCutShort();
    bool readAvailable();
    Parse parseRequest(RecordedRequest &request);
    void startAnswer(const RecordedRequest &request);
    void startPlainAnswer(const RecordedRequest &request, int status, bool mustClose);
    void beginAnswer(const RecordedRequest &request, const TestRoute &route, qint64 contentSize, bool mustClose);
    Pump pump();
    Pump flushOut();
    qint64 sendBody(qint64 length);  // bytes handed to the socket, 0 when it is full, -1 on failure
    void pauseUntil(Clock::time_point when);
    void endAnswer();

    int m_socket;
    quint64 m_serial;
    TestServerState &m_state;
    Phase m_phase = Phase::reading;
    QByteArray m_in;
    bool m_peerClosed = false;
    bool m_cutCounted = false;  // its answer was counted as cut short
    bool m_sentContinue = false;
    int m_badRequestStatus = 0;

    // The answer in progress.
    TestAnswerPlan m_plan;
    QByteArray m_out;
    qsizetype m_outPos = 0;
    bool m_blocked = false;
    QByteArray m_memory;
    int m_file = -1;
    qint64 m_sent = 0;  // body bytes taken from the content so far
    bool m_terminatorQueued = false;
    qint64 m_stallAt = -1;
    int m_stallMs = 0;
    qint64 m_rate = 0;
    qint64 m_firstPartEnd = 0;  // while above 0: body bytes sent at the first part's rate
    qint64 m_laterRate = 0;      // the rate after it
    Clock::time_point m_rateBaseTime;
    qint64 m_rateBaseBytes = 0;
    Clock::time_point m_wakeAt;
};
